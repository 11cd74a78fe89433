#pragma once
// One backup run, from its first step to its outcome.
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "app/catalogue.hpp"
#include "base/io_error.hpp"

namespace halvorn::backup {

// The two moments a run wants shown at once: it begins; the archive is packed
// and the upload begins.
enum class Phase { Begin, Uploading };

// Called at each phase, before the run goes on; the caller puts the phase on
// screen. A failure stops the run where it is and becomes the run's result.
using AnnouncePhase = std::function<base::Status(Phase)>;

// How a run ended.
struct Uploaded {
    std::int32_t copied_count;  // sources copied, packed and uploaded
    friend bool operator==(const Uploaded&, const Uploaded&) = default;
};
struct UploadFailed {  // the archive is there, rclone failed
    friend bool operator==(const UploadFailed&, const UploadFailed&) = default;
};
struct CopyOrPackFailed {  // a copy or the packing failed: nothing was uploaded
    friend bool operator==(const CopyOrPackFailed&, const CopyOrPackFailed&) = default;
};
struct NothingToCopy {  // no selected source exists
    friend bool operator==(const NothingToCopy&, const NothingToCopy&) = default;
};
using Outcome = std::variant<Uploaded, UploadFailed, CopyOrPackFailed, NothingToCopy>;

// Runs a whole backup of the selected `sources` that exist. Returns how it
// ended, or the error of a failed announcement, which ends the program.
base::Result<Outcome> run_backup(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                 const AnnouncePhase& announce);

}  // namespace halvorn::backup
