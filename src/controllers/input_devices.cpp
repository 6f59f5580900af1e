#include "controllers/input_devices.h"

#include "platform/debug_log.h"
#include "platform/detached.h"
#include "services/audio_recording_service.h"

#include <QPointer>

namespace corvanta {

InputDevices::InputDevices(AudioRecordingService& service, QObject* parent) : QObject(parent), service_(service) {}

void InputDevices::refresh() {
    const int generation = ++generation_;
    load_ = Load::loading;
    emit changed();
    QPointer<InputDevices> self(this);
    auto listing = [](QPointer<InputDevices> self, int generation) -> QCoro::Task<void> {
        QList<AudioInputDevice> devices;
        bool failed = false;
        try {
            devices = co_await self->service_.listInputDevices();
        } catch (const std::exception& e) {
            failed = true;
            debugLog(QStringLiteral("Microphones could not be listed: %1").arg(QString::fromUtf8(e.what())));
        }
        // Only the latest refresh speaks; an older answer may describe unplugged devices.
        if (!self || generation != self->generation_) co_return;
        self->devices_ = failed ? QList<AudioInputDevice>{} : devices;
        self->load_ = failed ? Load::failed : Load::loaded;
        self->everLoaded_ = self->everLoaded_ || !failed;
        emit self->changed();
    };
    detach(listing(self, generation), QStringLiteral("Listing the microphones"));
}

void InputDevices::select(std::optional<AudioInputDevice> device) {
    selected_ = std::move(device);
    emit changed();
}

std::optional<QString> InputDevices::deviceForTake() const {
    if (!selected_) return std::nullopt;
    if (!everLoaded_ || load_ != Load::loaded) return selected_->id;
    for (const AudioInputDevice& d : devices_)
        if (d.id == selected_->id) return d.id;
    return std::nullopt;
}

}  // namespace corvanta
