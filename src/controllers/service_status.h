#pragma once
// Whether the reporting service answers: what the screens show as the connection and what decides
// the road of a stop and when the offline queue runs. A network interface being up says nothing
// about the service, so the service is asked (its health call) whenever the interfaces change, once
// a minute while it answers, and with growing pauses (5 s up to 5 minutes) while it does not.

#include "models/date_time.h"
#include "services/service_health.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QTimer;

namespace corvanta {

class ApiClient;
class Connectivity;

enum class ServiceState {
    checking,     // asked, no answer yet (at start, and after the network came back)
    answers,      // the health call succeeded
    noNetwork,    // no network interface is up (and the service is not on this computer): nobody is asked
    unreachable,  // the health call failed (no connection, time-out, server error)
    keyRefused,   // the service answered 401 or 403: the key is missing or wrong
};

class ServiceStatus : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRecheckWhileAnswering{60};
    static constexpr std::chrono::seconds kFirstRetry{5};
    static constexpr std::chrono::seconds kLongestRetry{300};

    // Follows `connectivity` and asks through `client`; both must outlive this object. The first
    // question goes out at once (unless there is no network).
    ServiceStatus(Connectivity& connectivity, ApiClient& client, QObject* parent = nullptr);
    ~ServiceStatus() override;

    ServiceState state() const { return state_; }
    bool answers() const { return state_ == ServiceState::answers; }
    // Whether a dictation should be sent to the service now: it answers, or it has not been heard
    // from yet. Otherwise the take is transcribed on this computer and left to the queue.
    bool worthCalling() const { return state_ == ServiceState::answers || state_ == ServiceState::checking; }
    // Whether the network as it is can reach the service: a network is up, or the service's
    // address is this computer's own. `reachableNow` asks the system again.
    bool reachable() const;
    bool reachableNow() const;
    // When the service will next be asked, while it does not answer.
    std::optional<DateTime> nextCheck() const { return nextCheck_; }
    // What the service's last health answer said about transcription (nothing while it does not answer).
    const ServiceTranscription& transcription() const { return transcription_; }
    // Whether the service can transcribe a recording: it answers and does not say it cannot.
    bool canTranscribe() const { return answers() && transcription_.canTranscribe.value_or(true); }

    // Asks again now (unless a question is under way): after the key changed, or after a call
    // failed in a way that says the service may have gone.
    void recheck();
    // A call elsewhere failed with this processing error; after a passing failure or a refused key
    // the service is "checking" (not "answers") until it has been asked again.
    void noteFailure(const QString& processingError);

signals:
    // The state changed, or what the service says about transcription did.
    void changed(ServiceState state);

private:
    QCoro::Task<void> ask();
    void set(ServiceState state);
    void scheduleNext();

    Connectivity& connectivity_;
    ApiClient& client_;
    ServiceState state_ = ServiceState::checking;
    QTimer* timer_;
    bool asking_ = false;
    bool askAgain_ = false;  // a recheck came while a question was under way
    bool closed_ = false;
    int failures_ = 0;
    std::optional<DateTime> nextCheck_;
    ServiceTranscription transcription_;
};

}  // namespace corvanta
