#pragma once
// One patient at "/patients/:patientId": the details (editable), the patient's reports and
// recordings, a new scan straight for them, and the deletion of the patient with everything that
// belongs to them, after a confirmation that counts it. Follows the store: a patient deleted
// elsewhere turns the screen into "Patient not found".

#include "controllers/patient_registry.h"
#include "services/pregnancy_dating.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace corvanta {

class AppContainer;
class AppRouter;
class Dialogs;
class TextField;

class PatientDetailScreen : public QWidget {
    Q_OBJECT
public:
    PatientDetailScreen(AppContainer& container, AppRouter& router, Dialogs& dialogs, QString patientId,
                        QWidget* parent = nullptr);
    ~PatientDetailScreen() override;

    bool editing() const { return editing_; }
    // The confirmation's text for what deleting the patient takes with it.
    static QString deleteText(const Patient& patient, const CascadeCounts& counts);

    QCoro::Task<void> save();
    QCoro::Task<void> deletePatient();

private:
    void rebuild();
    void hydrate(const Patient& patient);
    void setEditing(bool editing);
    void fillHeader(const Patient& patient);
    // The current pregnancy, its outcome, and the outcome an impression states, offered.
    void fillPregnancy(QLayout* facts);
    QCoro::Task<void> recordOutcome(int outcome);
    // The correction of the current pregnancy's dating: its choices for the pregnancy as it is now.
    void fillDatingCorrection(const PregnancyDating& current);
    void showDatingCorrection(bool shown);
    QCoro::Task<void> saveDatingCorrection();
    void fillReports();
    void fillRecordings();
    bool anyRecordingInFlight() const;

    AppContainer& container_;
    AppRouter& router_;
    Dialogs& dialogs_;
    QString patientId_;
    bool editing_ = false;
    bool hydrated_ = false;
    bool busy_ = false;
    std::optional<QString> selectedGender_;
    std::optional<QString> selectedScanType_;

    QStackedWidget* stack_;
    QWidget* notFoundPage_;
    QWidget* page_;
    QPushButton* edit_;
    QPushButton* delete_;
    QPushButton* newScan_;
    QPushButton* cancel_;
    QPushButton* save_;
    QWidget* readOnly_;
    QLabel* name_;
    QWidget* facts_;
    QWidget* editForm_;
    // Correcting the dating: kept across rebuilds, so that what is being typed survives a change
    // elsewhere in the store.
    QPushButton* correctDating_;
    QWidget* datingPanel_;
    QComboBox* datingMethod_;
    TextField* datingDate_;
    TextField* datingReason_;
    QLabel* datingProblem_;
    QPushButton* saveDating_;
    std::vector<DatingOption> datingOptions_;
    TextField* nameEdit_;
    TextField* hospitalIdEdit_;
    TextField* ageEdit_;
    QComboBox* genderEdit_;
    QComboBox* scanTypeEdit_;
    QLabel* reportsCount_;
    QVBoxLayout* reportsList_;
    QLabel* recordingsCount_;
    QVBoxLayout* recordingsList_;
    bool rebuildScheduled_ = false;
};

}  // namespace corvanta
