#pragma once
// run_backup with its clock replaced, so tests can fix the run's name.
#include <functional>
#include <string>
#include <string_view>

#include "backup/run_backup.hpp"

namespace halvorn::backup {

using TakeTimestamp = std::function<std::string()>;

inline constexpr std::string_view upload_target = "Raspberry PI:vossel";

base::Result<Outcome> run_backup_with(std::span<const app::BackupSource> sources, std::string_view home_dir,
                                      const AnnouncePhase& announce, const TakeTimestamp& take_timestamp);

}  // namespace halvorn::backup
