#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "app/catalogue.hpp"

namespace halvorn::app {

// A path exists when a status query on it succeeds, following symbolic links.
// Every failure (missing, dangling link, no search permission, ...) is absence.
bool path_exists(const std::string& path);

// One existence mark per source in row order, as bits held in the value
// itself: the redraw takes a new set for every frame, and it costs no
// allocation. Holds up to `capacity` marks.
class ExistenceMarks {
public:
    static constexpr std::size_t capacity = 64;

    ExistenceMarks() = default;
    // `count` marks, all absent.
    explicit ExistenceMarks(std::size_t count) : count_(count < capacity ? count : capacity) {}
    ExistenceMarks(std::initializer_list<bool> marks) {
        for (const bool mark : marks) push_back(mark);
    }

    std::size_t size() const { return count_; }
    bool operator[](std::size_t i) const { return i < count_ && ((bits_ >> i) & 1) != 0; }
    // Sets mark `i`, one of those held.
    void set(std::size_t i, bool exists) {
        if (i >= count_) return;
        const std::uint64_t bit = std::uint64_t{1} << i;
        bits_ = exists ? bits_ | bit : bits_ & ~bit;
    }
    // Adds a mark after the others; a full set stays as it is.
    void push_back(bool exists) {
        if (count_ == capacity) return;
        ++count_;
        set(count_ - 1, exists);
    }
    friend bool operator==(const ExistenceMarks&, const ExistenceMarks&) = default;

private:
    std::uint64_t bits_ = 0;
    std::size_t count_ = 0;
};

static_assert(catalogue_entries.size() <= ExistenceMarks::capacity, "every source of the catalogue gets its mark");

// The existence mark of every source, tested now, one status query each in
// row order: the screen shows them, the redraw probes them for every frame.
// Sources past the capacity are not tested and have no mark.
ExistenceMarks existence_marks(std::span<const BackupSource> sources);

}  // namespace halvorn::app
