#pragma once

#include "dicom/dicom_peer.h"

#include <variant>
// "/settings": the reporting service's key and a connection test, the names printed on reports, the
// on-device speech model and the offline queue's switch, the microphone, and the local store (its
// counts, its folder, and clearing it). Every setting goes through the settings store; the screen
// keeps none of its own.

#include "services/service_health.h"

#include <QElapsedTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace corvanta {

class AppContainer;
class AppRouter;
class ClampedLabel;
class Dialogs;
class SettingsStore;
struct TextQuestion;

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum class HealthKind { idle, testing, ok, error };
    struct HealthState {
        HealthKind kind = HealthKind::idle;
        int statusCode = 0;
        std::chrono::milliseconds elapsed{0};
        QString message;
        ServiceTranscription transcription = ServiceTranscription();  // what the answer says of transcribing
    };

    SettingsScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent = nullptr);

    // "Not configured"; six bullets; and the last four characters only for a key of twelve or more,
    // so a short key is never half shown.
    static QString mask(const QString& key);
    static QString healthText(const HealthState& state);
    const HealthState& health() const { return health_; }

    // Asks `question`; a non-empty answer is stored with `set`, an empty one clears the setting.
    using ClearSetting = QCoro::Task<void> (SettingsStore::*)();
    using SetSetting = QCoro::Task<void> (SettingsStore::*)(QString);
    QCoro::Task<void> askAndStore(TextQuestion question, ClearSetting clear, SetSetting set);
    QCoro::Task<void> editApiKey();
    // Asks for the service's address until it is one (or the question is cancelled or cleared).
    QCoro::Task<void> editServiceAddress();
    QCoro::Task<void> editFacilityName();
    QCoro::Task<void> editFhirServer();
    QCoro::Task<void> editFhirToken();
    QCoro::Task<void> editHl7Receiver();
    QCoro::Task<void> editSonographerName();
    QCoro::Task<void> testConnection();
    QCoro::Task<void> downloadModel();
    void cancelModelDownload();
    QCoro::Task<void> setAutoUpload(bool on);
    QCoro::Task<void> storeGrowthReference(QString id);
    // Uses and stores another on-device speech model (tiny.en, base.en, small.en).
    QCoro::Task<void> chooseSpeechModel(QString name);
    QCoro::Task<void> storeDatingRule(QString id);
    void openStorageFolder();
    QCoro::Task<void> confirmClear();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* buildDicomSection();
    static std::variant<std::monostate, dicom::Peer, QString> peerFrom(QLineEdit* ae, QLineEdit* host, QLineEdit* port);
    QCoro::Task<void> testPeer(QLineEdit* ae, QLineEdit* host, QLineEdit* port, QLabel* result);
    QCoro::Task<void> saveDicom();
    QLineEdit* dicomAe_ = nullptr;
    QLineEdit* dicomPort_ = nullptr;
    QLineEdit* dicomCallers_ = nullptr;
    QCheckBox* dicomNetwork_ = nullptr;
    QLineEdit* worklistAe_ = nullptr;
    QLineEdit* worklistHost_ = nullptr;
    QLineEdit* worklistPort_ = nullptr;
    QLabel* worklistResult_ = nullptr;
    QLineEdit* archiveAe_ = nullptr;
    QLineEdit* archiveHost_ = nullptr;
    QLineEdit* archivePort_ = nullptr;
    QLabel* archiveResult_ = nullptr;
    QLabel* dicomStatus_ = nullptr;

    QWidget* section(const QString& title, const QString& name);
    void refresh();
    void showHealth();
    void showModel();
    void showDevices();

    AppContainer& container_;
    AppRouter& router_;
    Dialogs& dialogs_;
    HealthState health_;
    qint64 downloadReceived_ = 0;
    qint64 downloadTotal_ = -1;
    bool clearing_ = false;
    bool refreshScheduled_ = false;

    QLabel* addressValue_;
    QLabel* addressOverridden_;
    QPushButton* addressEdit_;
    QLabel* keyValue_;
    QLabel* keyOverridden_;
    QPushButton* keyEdit_;
    QPushButton* testButton_;
    ClampedLabel* healthLabel_;
    QLabel* facilityValue_;
    QLabel* fhirValue_ = nullptr;
    QPushButton* fhirEdit_ = nullptr;
    QLabel* fhirTokenValue_ = nullptr;
    QPushButton* fhirTokenEdit_ = nullptr;
    QLabel* hl7Value_ = nullptr;
    QPushButton* hl7Edit_ = nullptr;
    QPushButton* facilityEdit_;
    QLabel* sonographerValue_;
    QPushButton* sonographerEdit_;
    QLabel* modelStatus_;
    QPushButton* modelDownload_;
    QPushButton* modelCancel_;
    QProgressBar* modelProgress_;
    QLabel* modelPercent_;
    QCheckBox* autoUpload_;
    QLabel* micValue_;
    QComboBox* micChoice_;
    QComboBox* growthChoice_ = nullptr;
    QComboBox* modelChoice_ = nullptr;
    QComboBox* datingChoice_ = nullptr;
    QLabel* noMics_;
    QLabel* patientsCount_;
    QLabel* reportsCount_;
    QLabel* recordingsCount_;
    QPushButton* storagePath_;
    QPushButton* clearButton_;
};

}  // namespace corvanta
