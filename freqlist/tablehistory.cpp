/*
 * Keeps a base table plus a deque of named snapshots, where done_ splits the steps already done
 * from those that can be redone. record cuts off the redo tail, appends a step, and folds the
 * oldest step into base_ once depth is exceeded. undo and redo first record any unrecorded change,
 * then move done_ and copy current() out.
 */
#include "freqlist/tablehistory.h"

#include <algorithm>
#include <cstring>

namespace corbel {

namespace {
bool same(const FrequencyTable& a, const FrequencyTable& b) {
    return std::memcmp(a.data(), b.data(), sizeof(FrequencyTable)) == 0;
}
} // namespace

TableHistory::TableHistory(const FrequencyTable& start, std::size_t depth)
    : base_(start), depth_(std::max<std::size_t>(depth, 1)) {}

const FrequencyTable& TableHistory::current() const {
    return done_ == 0 ? base_ : steps_[done_ - 1].after;
}

bool TableHistory::record(const QString& name, const FrequencyTable& table) {
    if (same(table, current())) return false;
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(done_), steps_.end());
    steps_.push_back({name, table});
    ++done_;
    // With depth 2, a third record leaves three steps. The first step's table becomes base_, that
    // step is dropped, and done_ goes back to 2.
    if (steps_.size() > depth_) {
        base_ = steps_.front().after;
        steps_.pop_front();
        --done_;
    }
    return true;
}

QString TableHistory::undoName() const {
    return canUndo() ? steps_[done_ - 1].name : QString();
}

QString TableHistory::redoName() const {
    return canRedo() ? steps_[done_].name : QString();
}

bool TableHistory::undo(FrequencyTable& table) {
    // An unrecorded change becomes a step here, so this undo returns to the table just before that
    // change.
    record(QStringLiteral("Edit"), table);
    if (!canUndo()) return false;
    --done_;
    table = current();
    return true;
}

bool TableHistory::redo(FrequencyTable& table) {
    // An unrecorded change would be overwritten by the redo: it becomes a
    // step, which leaves nothing to redo.
    record(QStringLiteral("Edit"), table);
    if (!canRedo()) return false;
    ++done_;
    table = current();
    return true;
}

} // namespace corbel
