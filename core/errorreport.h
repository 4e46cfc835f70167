#pragma once

// The standard error report, and the guard every handler runs through.
// Qt does not let exceptions cross its event loop, so a handler's
// exception is caught where the handler is called and shown there.

#include <exception>
#include <type_traits>
#include <utility>

#include <QString>

class QWidget;

namespace corbel {

struct Program;
enum class SaveChangesAnswer; // core/program.h

inline const char* const ApplicationTitle = "Halvar Avionics VHF transceiver";

// The standard error report: the application title as caption, an error
// icon and the message followed by a full stop.
void StandardErrorReport(const QString& message, QWidget* parent = nullptr);
// A plain message box captioned with the application title.
void PlainMessage(const QString& text, QWidget* parent = nullptr);
// A Yes/No question captioned with the application title, No the default.
bool AskQuestion(const QString& text, QWidget* parent = nullptr);
// Save / Discard / Cancel about unsaved changes, Save the default and
// Escape for Cancel.
SaveChangesAnswer AskSaveChanges(const QString& text, QWidget* parent = nullptr);
// Shows an escaped exception through program.showErrorReport.
void ReportException(Program& program, const std::exception& e);
void ReportUnknownException(Program& program);

// The handler, as an expression that depends on Args: clang checks a call
// that does not at once, also in the branch a handler with arguments never
// takes.
template <class... Args, class Handler> const Handler& Deferred(const Handler& handler) {
    return handler;
}

// Wraps a handler so that whatever it throws ends in the standard error
// report instead of unwinding through Qt:
//   connect(button, &QPushButton::clicked, this, Guarded(program, [this] { Button1Click(); }));
template <class Handler> auto Guarded(Program& program, Handler handler) {
    return [&program, handler = std::move(handler)](auto&&... args) {
        try {
            // A handler may take the signal's arguments or none of them.
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                Deferred<decltype(args)...>(handler)();
        } catch (const std::exception& e) {
            ReportException(program, e);
        } catch (...) {
            ReportUnknownException(program);
        }
    };
}

} // namespace corbel
