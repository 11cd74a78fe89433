#pragma once
// What a backup run reported, in a form tests compare and print.
#include <string>
#include <variant>
#include <vector>

#include "backup/run_backup.hpp"

namespace halvorn::backup_test {

// "uploaded 3", "upload failed", "copy or pack failed", "nothing to copy",
// or "error <errno>" when an announcement failed.
inline std::string describe(const base::Result<backup::Outcome>& result) {
    if (!result) return "error " + std::to_string(result.error().code);
    const backup::Outcome& outcome = result.value();
    if (const auto* up = std::get_if<backup::Uploaded>(&outcome)) return "uploaded " + std::to_string(up->copied_count);
    if (std::holds_alternative<backup::UploadFailed>(outcome)) return "upload failed";
    if (std::holds_alternative<backup::CopyOrPackFailed>(outcome)) return "copy or pack failed";
    return "nothing to copy";
}

// An announcement that records each phase and succeeds.
inline backup::AnnouncePhase recording(std::vector<backup::Phase>& seen) {
    return [&seen](backup::Phase phase) -> base::Status {
        seen.push_back(phase);
        return {};
    };
}

}  // namespace halvorn::backup_test
