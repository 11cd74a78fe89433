// What the status line says about a backup run, phase by phase and for each outcome.
#include <gtest/gtest.h>

#include "main/event_loop.hpp"

namespace {

using namespace halvorn;

// Each backup phase has its own fixed status text.
TEST(RunWords, Phases) {
    EXPECT_EQ(phase_text(backup::Phase::Begin), "Sichere ausgewählte Dateien...");
    EXPECT_EQ(phase_text(backup::Phase::Uploading), "Packen erfolgreich. Lade mit rclone hoch...");
}

// Only Uploaded carries a number, and it appears as given, with the same wording for 1 and for 9.
// Every other outcome has a fixed text.
TEST(RunWords, Outcomes) {
    const std::pair<backup::Outcome, const char*> cases[] = {
        {backup::Uploaded{1}, "Erfolg! 1 Objekte gepackt & hochgeladen."},
        {backup::Uploaded{9}, "Erfolg! 9 Objekte gepackt & hochgeladen."},
        {backup::UploadFailed{}, "Archiv erstellt, aber rclone Upload fehlgeschlagen!"},
        {backup::CopyOrPackFailed{}, "Fehler beim Kopieren/Packen!"},
        {backup::NothingToCopy{}, "Keine der gewählten Quellen existiert!"},
    };
    // On a failure, the variant index shows which outcome it was.
    for (const auto& [outcome, text] : cases) EXPECT_EQ(outcome_text(outcome), text) << outcome.index();
}

}  // namespace
