/*
 * Builds one BackupSource per catalogue entry, in table order and selected, its path the home
 * directory followed by the entry's suffix, such as "/home/u" plus "/.zshrc".
 */
#include "app/catalogue.hpp"

namespace halvorn::app {

SourceCatalogue build_catalogue(std::string_view home_dir) {
    SourceCatalogue sources;
    sources.reserve(catalogue_entries.size());
    for (const CatalogueEntry& entry : catalogue_entries) {
        std::string path;
        path.reserve(home_dir.size() + entry.suffix.size());
        path.append(home_dir).append(entry.suffix);
        sources.push_back(BackupSource{entry.label, std::move(path), entry.archive_subpath, true});
    }
    return sources;
}

}  // namespace halvorn::app
