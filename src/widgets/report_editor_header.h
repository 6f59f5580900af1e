#pragma once
// The report editor's header: the report's reference, the template selector with the service's
// confidence and reason, the report's status, the Save / Export PDF / Finalize actions, and the
// versions a finalization froze. It shows what it is given and says what the user asked for.

#include "models/enums.h"
#include "services/scan_type.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace corvanta {

class ReportEditorHeader : public QWidget {
    Q_OBJECT
public:
    // What the header shows of the report.
    struct State {
        ReportStatus status = ReportStatus::draft;
        TemplateId templateId = TemplateId::msdStage;
        std::optional<double> confidence{};
        QString selectionReason{};  // empty: the template came with the scan type
        bool readOnly = false;      // nothing that writes is offered
        bool exportable = true;
        QStringList versions{};  // "Version 1 · finalized 2027-03-02 10:15", oldest first; each prints
        bool amendable = false;  // a signed report: Amend and Add addendum are offered
        QString amending{};      // what a reopened report amends, and why; empty when it is not one
    };

    explicit ReportEditorHeader(const QString& reportId, QWidget* parent = nullptr);

    void setState(const State& state);
    // The templates the selector offers, in order.
    static const QList<TemplateId>& offeredTemplates();

    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* finalizeButton() const { return finalizeButton_; }
    QPushButton* amendButton() const { return amendButton_; }
    QPushButton* addendumButton() const { return addendumButton_; }
    // The button that prints the version at `index` of the state's list, or null.
    QPushButton* versionButton(int index) const { return versionButtons_.value(index); }

signals:
    void saveRequested();
    void exportRequested();
    void finalizeRequested();
    void amendRequested();
    void addendumRequested();
    // The version at `index` of the state's list is to be printed as it was signed.
    void versionChosen(int index);
    void templateChosen(corvanta::TemplateId templateId);

private:
    QLabel* statusLabel_ = nullptr;
    QComboBox* templateBox_ = nullptr;
    QWidget* selectorBox_ = nullptr;
    QLabel* confidenceLabel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* finalizeButton_ = nullptr;
    QPushButton* amendButton_ = nullptr;
    QPushButton* addendumButton_ = nullptr;
    QLabel* amendingLabel_ = nullptr;
    QLabel* versionsLabel_ = nullptr;
    QWidget* versionsRow_ = nullptr;
    QList<QPushButton*> versionButtons_;
};

}  // namespace corvanta
