#pragma once

// The frequency list commands with their windows, recorded file dialogs and
// the simulator core at the far end of the link, the table at its defaults
// (or at the table given) before the commands are made, as after a start.

#include <optional>

#include "core/program.h"
#include "fixtures.h"
#include "freqlist/commands.h"
#include "freqlist/freqedit.h"
#include "freqlist/freqtable.h"
#include "freqlist/status.h"
#include "tests/support/simloop.h"

namespace corbel::test {

struct CommandsRig {
    CommandsRig() = default;
    explicit CommandsRig(const FrequencyTable& start) : start_(start) {}

  private:
    std::optional<FrequencyTable> start_;

  public:
    Program program;

  private:
    bool loaded_ = [this] {
        if (start_)
            program.table = *start_;
        else
            ResetFrequencyTable(program.table);
        return true;
    }();

  public:
    SimLoop loop{program.link};
    TFreqEdit editor{program};
    TForm9 status{program};
    FakeDialogs dialogs; // every file dialog is cancelled unless told
    FreqListCommands commands{program, editor, status, dialogs};
};

} // namespace corbel::test
