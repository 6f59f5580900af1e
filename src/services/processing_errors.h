#pragma once
// The processing error a recording carries ("CODE: detail"), who writes which code, and which of
// them the offline queue may try again on its own. One reading of the text for the queue and the
// recordings screen alike.

#include <QString>

#include <exception>
#include <optional>

namespace corvanta::processing_errors {

inline const QString kOfflineNoModel = QStringLiteral("OFFLINE_NO_MODEL");
inline const QString kOfflineTranscribeFailed = QStringLiteral("OFFLINE_TRANSCRIBE_FAILED");
inline const QString kQueueError = QStringLiteral("QUEUE_ERROR");
// A take that never reached a normal stop (the program ended, or the take was cancelled): it is
// kept, but processed only when the user asks, so that a take meant for nobody files nothing.
inline const QString kInterrupted = QStringLiteral("INTERRUPTED");
// The capture failed part-way (a full disk, an unplugged microphone): the file holds the take up to
// then, and the user decides what to do with it.
inline const QString kCaptureFailed = QStringLiteral("CAPTURE_FAILED");

// The program ended while the take was being processed (a crash, a kill, a power cut): the take
// may be what ended it, so the queue tries it again only after a wait that grows with each time.
inline const QString kProcessingEnded = QStringLiteral("PROCESSING_ENDED");

// "CODE: detail".
QString make(const QString& code, const QString& detail);
// The code: the text before the first ": " (the whole text when there is none), in upper case;
// empty when that is not one word.
QString codeOf(const QString& error);
// A passing failure the queue retries by itself: network and time-out failures, server errors
// (HTTP_5…) and a missing on-device model. Read from the code alone, so that a message that merely
// mentions the network does not count.
bool isTransient(const QString& error);
// Whether the offline queue may take a recording with this error: none, a passing one, a failed
// on-device transcription (the audio is intact and the service can transcribe it), or a queue
// error for want of disk (it goes again once the disk takes writes).
bool queueMayTake(const std::optional<QString>& error);

// A queue error whose cause is the store failing to write (a full or failing disk).
bool forWantOfDisk(const QString& error);
// The queue error written when the outcome of a take could not be stored.
QString storeFailed(const QString& why);

// The error of a take whose processing the program did not live to finish, for the `times`-th time.
QString processingEnded(int times);
// How often the program ended while processing the take: the count in a kProcessingEnded error,
// 0 for any other error.
int timesEnded(const std::optional<QString>& error);

// What a failure is called in a processing error: an ApiError as its code + ": " + message, any
// other failure as its text form.
QString recordedText(std::exception_ptr failure);
// A failure's text form: Error::toString(), else what().
QString textForm(std::exception_ptr failure);

}  // namespace corvanta::processing_errors
