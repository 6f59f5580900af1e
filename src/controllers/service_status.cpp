#include "controllers/service_status.h"

#include "controllers/connectivity.h"
#include "platform/debug_log.h"
#include "platform/detached.h"
#include "services/api_client.h"
#include "services/api_error.h"
#include "services/processing_errors.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvanta {

namespace {
constexpr const char* kHealthPath = "/health";
}  // namespace

ServiceStatus::ServiceStatus(Connectivity& connectivity, ApiClient& client, QObject* parent)
    : QObject(parent), connectivity_(connectivity), client_(client), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ServiceStatus::recheck);
    connect(&connectivity_, &Connectivity::changed, this, [this] {
        // A change of network is a fresh start: the service is asked at once, without the pause
        // its last failures earned. A service on this computer is asked with no network too.
        failures_ = 0;
        if (reachable()) {
            if (state_ == ServiceState::noNetwork) set(ServiceState::checking);
            recheck();
        } else {
            timer_->stop();
            nextCheck_.reset();
            set(ServiceState::noNetwork);
        }
    });
    // What the other calls meet tells as much as the health call, and at once: a call the service
    // answered says it answers; a call that could not connect says it cannot be reached now.
    connect(&client_, &ApiClient::reached, this, [this](const QString& path) {
        // Without a network the system's word stands: the queue waits for it to come back.
        if (path == QLatin1String(kHealthPath) || closed_ || state_ == ServiceState::answers ||
            state_ == ServiceState::noNetwork)
            return;
        failures_ = 0;
        nextCheck_.reset();
        set(ServiceState::answers);
        // What it says of transcription is heard at the next health check, already on its way.
    });
    connect(&client_, &ApiClient::notReached, this, [this](const QString& path) {
        if (path == QLatin1String(kHealthPath) || closed_ || !reachable()) return;
        if (state_ != ServiceState::unreachable) failures_ = 0;
        set(ServiceState::unreachable);
        if (asking_) return;  // the question under way settles it
        failures_ = std::max(failures_, 1);
        scheduleNext();
    });
    if (!reachable())
        state_ = ServiceState::noNetwork;
    else recheck();
}

ServiceStatus::~ServiceStatus() { closed_ = true; }

bool ServiceStatus::reachable() const { return connectivity_.reaches(client_.baseUrl()); }

bool ServiceStatus::reachableNow() const { return connectivity_.reachesNow(client_.baseUrl()); }

void ServiceStatus::set(ServiceState state) {
    if (state == state_) return;
    state_ = state;
    emit changed(state_);
}

void ServiceStatus::recheck() {
    if (closed_) return;
    if (!reachable()) {
        // The address changed to one the network as it is cannot reach.
        timer_->stop();
        nextCheck_.reset();
        set(ServiceState::noNetwork);
        return;
    }
    if (state_ == ServiceState::noNetwork) set(ServiceState::checking);
    if (asking_) {
        askAgain_ = true;
        return;
    }
    detach(ask(), QStringLiteral("Asking the reporting service"));
}

void ServiceStatus::noteFailure(const QString& processingError) {
    const QString code = processing_errors::codeOf(processingError);
    // The service says it cannot transcribe: it is asked again, so that the screens and the queue
    // hear it from its health answer (and hear when it can again).
    if (code == processing_errors::kServiceNoModel) {
        recheck();
        return;
    }
    if (!processing_errors::isTransient(processingError) && code != QLatin1String("HTTP_401") &&
        code != QLatin1String("HTTP_403") && code != QLatin1String("AUTH_REQUIRED"))
        return;
    // Not known to answer any more until it is asked: the queue holds back meanwhile instead of
    // sending the next take (or this one again) into the same failure.
    if (state_ == ServiceState::answers) set(ServiceState::checking);
    recheck();
}

QCoro::Task<void> ServiceStatus::ask() {
    asking_ = true;
    timer_->stop();
    const QPointer<ServiceStatus> self(this);
    ServiceState heard = ServiceState::answers;
    ServiceTranscription transcription;
    try {
        const ApiResponse response = co_await client_.get(QString::fromLatin1(kHealthPath));
        requireHealthAnswer(response);
        transcription = transcriptionOf(response.data);
    } catch (const TransportFailure& failure) {
        const ApiError error = ApiError::fromFailure(failure);
        heard = error.keyRefused() ? ServiceState::keyRefused : ServiceState::unreachable;
        debugLog(QStringLiteral("ServiceStatus: the service did not answer: %1").arg(error.toString()));
    } catch (const std::exception& e) {
        heard = ServiceState::unreachable;
        debugLog(QStringLiteral("ServiceStatus: the service did not answer: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self || closed_) co_return;
    asking_ = false;
    if (!reachable()) co_return;  // the network went while it was asked
    failures_ = heard == ServiceState::unreachable ? failures_ + 1 : 0;
    if (transcription != transcription_ && heard == state_) {
        transcription_ = transcription;
        emit changed(state_);
    }
    transcription_ = transcription;
    set(heard);
    if (askAgain_) {
        askAgain_ = false;
        recheck();
        co_return;
    }
    scheduleNext();
}

void ServiceStatus::scheduleNext() {
    std::chrono::seconds wait = kRecheckWhileAnswering;
    if (failures_ > 0)
        wait = std::min<std::chrono::seconds>(kFirstRetry * (int64_t(1) << std::min(failures_ - 1, 16)), kLongestRetry);
    nextCheck_ = state_ == ServiceState::answers ? std::nullopt
                                                 : std::optional<DateTime>(Clock::now().addMicros(int64_t(wait.count()) * 1'000'000));
    timer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

}  // namespace corvanta
