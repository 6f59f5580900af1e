#pragma once
// The patient search field of a new scan: as the user types it offers up to four registered
// patients whose name or hospital ID contains the text and, last, the choice to register the text
// as a new patient. The options float below the field; Up/Down move through them, Enter or a click
// picks one, Esc closes them.

#include "controllers/patient_registry.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace corvanta {

// Exactly one of the two is set.
struct PatientAutocompleteResult {
    PatientPtr patient;
    std::optional<QString> newName;
};

class PatientOptionsModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kMaxPatients = 4;

    using QAbstractListModel::QAbstractListModel;

    // The options for `text` over `patients` (newest first).
    static std::vector<PatientAutocompleteResult> optionsFor(const std::vector<PatientPtr>& patients, const QString& text);

    void setOptions(std::vector<PatientAutocompleteResult> options);
    const std::vector<PatientAutocompleteResult>& options() const { return options_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // "Register "Jane Doe" as a new patient"
    static QString registerText(const QString& name);

private:
    std::vector<PatientAutocompleteResult> options_;
};

class PatientAutocompleteField : public QWidget {
    Q_OBJECT
public:
    PatientAutocompleteField(PatientRegistry& registry, const QString& label, const QString& hint, QWidget* parent = nullptr);
    ~PatientAutocompleteField() override;

    QLineEdit* lineEdit() const { return edit_; }
    QString text() const;
    // The error under the box; none hides it.
    void setError(const std::optional<QString>& error);
    // Sets the text without offering options for it.
    void setTextQuietly(const QString& text);

    // The widget the options float in (it must contain the field); the window when not set.
    void setPopupHost(QWidget* host) { host_ = host; }

    bool optionsShown() const;
    QListView* optionsView() const { return view_; }
    const PatientOptionsModel& optionsModel() const { return *model_; }
    // Shows the options for the current text (none while disabled).
    void showOptions();
    void hideOptions();

signals:
    void picked(const PatientAutocompleteResult& result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void pick(int row);
    void refreshOptions();
    void placePopup();

    PatientRegistry& registry_;
    QLabel* caption_;
    QLineEdit* edit_;
    QLabel* error_;
    PatientOptionsModel* model_;
    QPointer<QListView> view_;
    QPointer<QWidget> host_;
    bool quiet_ = false;
};

}  // namespace corvanta
