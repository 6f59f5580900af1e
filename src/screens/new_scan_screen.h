#pragma once

#include "dicom/dicom_network.h"
// Where every dictation starts: pick a registered patient or register a new one, choose the scan
// type of this visit, and go on to the recording. Picking a patient locks the screen to them (only
// the scan type stays open); "Register new instead" or the register option unlocks it again.

#include "controllers/patient_registry.h"
#include "models/date_time.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class QListWidget;

namespace corvanta {

class AppContainer;
class AppRouter;
class Dialogs;
class PatientAutocompleteField;
struct PatientAutocompleteResult;

class NewScanScreen : public QWidget {
    Q_OBJECT
public:
    NewScanScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QWidget* parent = nullptr);
    ~NewScanScreen() override;

    static QStringList genderOptions();
    // The gender option equal to `stored` ignoring case, or none.
    static std::optional<QString> normalizeGender(const std::optional<QString>& stored);

    bool locked() const { return existing_ != nullptr; }
    // While a registration or a scan-type change is being written.
    bool busy() const { return busy_; }
    // Validates, stores and leaves for the recording screen.
    QCoro::Task<void> verifyAndProceed();

private:
    void applyExisting(const PatientPtr& patient);
    void switchToNewRegistration(const QString& name);
    void registerNewInstead();
    void onPicked(const PatientAutocompleteResult& result);
    bool validate();
    void refreshState();
    // The existing patient's current pregnancy, in words.
    void showPregnancy();
    QCoro::Task<void> beginPregnancy();
    // Today's scheduled steps for this station from the clinic's worklist, when one is set.
    QCoro::Task<void> loadWorklist();
    QCoro::Task<void> chooseWorklistEntry(int row);

    AppContainer& container_;
    AppRouter& router_;
    Dialogs& dialogs_;
    PatientPtr existing_;
    bool busy_ = false;

    QLabel* heading_;
    QLabel* hint_;
    QWidget* worklistPanel_ = nullptr;
    QLabel* worklistNote_ = nullptr;
    QListWidget* worklist_ = nullptr;
    std::vector<dicom::WorklistItem> worklistItems_;
    PatientAutocompleteField* patient_;
    QWidget* banner_;
    QLabel* bannerText_;
    QLineEdit* hospitalId_;
    QLineEdit* age_;
    QComboBox* gender_;
    QLineEdit* dateOfBirth_;
    QWidget* pregnancy_;
    QLabel* pregnancyText_;
    QLineEdit* lmp_;
    QPushButton* newPregnancy_;
    QComboBox* scanType_;
    QPushButton* primary_;
    QPushButton* cancel_;
    class Field;
    Field* hospitalField_;
    Field* ageField_;
    Field* genderField_;
    Field* dateOfBirthField_;
    Field* lmpField_;
};

}  // namespace corvanta
