#pragma once
// The microphones: the list the capture service reports (loaded when first asked for and again on
// every refresh) and the one the user chose. The choice lives in memory only; none means the
// system's default input.

#include "platform/microphone_recorder.h"

#include <QList>
#include <QObject>

#include <optional>

namespace corvanta {

class AudioRecordingService;

class InputDevices : public QObject {
    Q_OBJECT
public:
    enum class Load { loading, failed, loaded };

    // Lists through `service`, which must outlive this object.
    explicit InputDevices(AudioRecordingService& service, QObject* parent = nullptr);

    Load load() const { return load_; }
    const QList<AudioInputDevice>& devices() const { return devices_; }
    // Lists the devices again; a refresh asked for while one runs is answered by a fresh list.
    void refresh();

    const std::optional<AudioInputDevice>& selected() const { return selected_; }
    void select(std::optional<AudioInputDevice> device);
    // The device a take starts with: the chosen one when the list shows it (or has not been read);
    // none (the default) when it has been unplugged, as the drop-down then shows "System default".
    std::optional<QString> deviceForTake() const;

signals:
    void changed();

private:
    AudioRecordingService& service_;
    Load load_ = Load::loading;
    QList<AudioInputDevice> devices_;
    std::optional<AudioInputDevice> selected_;
    int generation_ = 0;
    bool everLoaded_ = false;
};

}  // namespace corvanta
