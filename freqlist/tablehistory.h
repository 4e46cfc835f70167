#pragma once

// Undo and redo for the frequency table: the whole table after each step,
// with the step's name ("Import CSV", "Edit channel 5 name"). Every change
// of the table records one step; nothing but the end of the program
// clears the history.

#include <cstddef>
#include <deque>

#include <QString>

#include "core/channel.h"

namespace corbel {

class TableHistory {
  public:
    // Steps kept before the oldest is dropped; a keystroke in the editor is
    // a step, so a few minutes of typing take a few hundred.
    static constexpr std::size_t DefaultDepth = 1000;

    explicit TableHistory(const FrequencyTable& start, std::size_t depth = DefaultDepth);

    // The table as `name` left it. A table that is unchanged records
    // nothing (false); a new step drops the steps that could be redone.
    bool record(const QString& name, const FrequencyTable& table);

    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < steps_.size(); }
    // The step an undo or redo would take back or do again; empty if none.
    QString undoName() const;
    QString redoName() const;

    // Puts the table as it was before the last step (after the next one)
    // into `table`; false, and `table` untouched, when there is none. A
    // change to `table` that was not recorded becomes a step of its own
    // first, so an undo never loses it.
    bool undo(FrequencyTable& table);
    bool redo(FrequencyTable& table);

    // The table as the last step done left it.
    const FrequencyTable& current() const;
    std::size_t depth() const { return depth_; }

  private:
    struct Step {
        QString name;
        FrequencyTable after;
    };
    FrequencyTable base_; // before the oldest step kept
    std::deque<Step> steps_;
    std::size_t done_ = 0; // steps_[0, done_) are done
    std::size_t depth_;
};

} // namespace corbel
