#pragma once
// Starting a coroutine nobody waits for. A failure inside a task whose Task object is dropped stays
// in that task: a try/catch around the call catches nothing. Every task the program starts and
// drops goes through detach(), which waits for it and logs whatever escapes it.

#include "platform/debug_log.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace corvanta {

namespace detail {
template <class T>
QCoro::Task<void> watch(QCoro::Task<T> task, QString what) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        debugLog(QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(e.what())));
    } catch (...) {
        debugLog(QStringLiteral("%1 failed.").arg(what));
    }
}
}  // namespace detail

// Lets `task` run to its end unobserved; `what` names it in the log line a failure leaves.
template <class T>
void detach(QCoro::Task<T> task, const QString& what) {
    // watch() never fails, so dropping its own task loses nothing.
    [[maybe_unused]] auto watching = detail::watch(std::move(task), what);
}

}  // namespace corvanta
