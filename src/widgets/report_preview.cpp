#include "widgets/report_preview.h"

#include "models/report.h"
#include "platform/file_manager.h"
#include "theme/app_icons.h"
#include "theme/app_theme.h"
#include "widgets/accessibility.h"
#include "widgets/wrap_layout.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSelection>
#include <QPdfView>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace corvanta {

namespace {

namespace text {
QString tr(const char* source) { return QCoreApplication::translate("ReportPreview", source); }
QString title() { return tr("Report preview"); }
QString page(int page, int count) { return tr("Page %1 of %2").arg(page).arg(count); }
QString previousPage() { return tr("Previous page"); }
QString nextPage() { return tr("Next page"); }
QString zoomIn() { return tr("Zoom in"); }
QString zoomOut() { return tr("Zoom out"); }
QString fitWidth() { return tr("Fit width"); }
QString percent(qreal factor) { return tr("%1 %").arg(qRound(factor * 100)); }
QString save() { return tr("Save as PDF\u2026"); }
QString print() { return tr("Print\u2026"); }
QString close() { return tr("Close"); }
QString saveTitle() { return tr("Save report as PDF"); }
QString pdfFilter() { return tr("PDF documents (*.pdf)"); }
QString savedTo(const QString& path) { return tr("Saved to %1").arg(QDir::toNativeSeparators(path)); }
QString savedWithRecords(const QString& path) {
    return tr("Saved to %1, with the report as a FHIR bundle (.fhir.json) and an HL7 message (.hl7) beside it")
        .arg(QDir::toNativeSeparators(path));
}
QString showInFolder() { return tr("Show in folder"); }
QString saveFailed(const QString& reason) { return tr("The report could not be saved: %1").arg(reason); }
QString printFailed(const QString& reason) { return tr("The report could not be printed: %1").arg(reason); }
}  // namespace text

// Zoom steps, as factors of the page's size at 100 %.
constexpr std::array kZoomSteps{0.5, 0.67, 0.8, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

std::function<QString(const QString&)>& nextSavePath() {
    static std::function<QString(const QString&)> answer;
    return answer;
}

QToolButton* toolButton(Icon icon, const QString& tip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(AppIcons::icon(icon, 20, AppTheme::onSurface));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

void ReportPreviewDialog::setNextSavePathForTesting(std::function<QString(const QString&)> answer) {
    nextSavePath() = std::move(answer);
}

ReportPreviewDialog::ReportPreviewDialog(ReportExport report, ReportPrinter* printer, QWidget* parent, FileManager* files)
    : QDialog(parent), report_(std::move(report)), printer_(printer), files_(files) {
    setObjectName(QStringLiteral("reportPreview"));
    setWindowTitle(text::title() + QStringLiteral(" \u2014 ") + report_.fileName);
    // A page's width and most of its height, but never more than the screen can show: the
    // buttons and the saved-to line at the bottom must stay on screen.
    QSize size(900, 1000);
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(48, 48));
    resize(size);

    buffer_ = new QBuffer(this);
    buffer_->setData(report_.pdf);
    buffer_->open(QIODevice::ReadOnly);
    document_ = new QPdfDocument(this);
    document_->load(buffer_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("previewToolbar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, AppTheme::card);
    bar->setPalette(barPalette);
    // Two groups, the page and zoom controls and the actions: in a narrow window (or at a large
    // scale) the actions go to a row of their own instead of past the window's edge.
    auto* barLayout = new WrapLayout(8, bar);
    barLayout->setContentsMargins(12, 8, 12, 8);
    barLayout->setRowsCentred(true);
    auto* navigation = new QWidget(bar);
    auto* navigationLayout = new QHBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(4);
    auto* actions = new QWidget(bar);
    auto* actionsLayout = new QHBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(4);

    previous_ = toolButton(Icon::chevronLeft, text::previousPage(), QStringLiteral("previousPageButton"), bar);
    next_ = toolButton(Icon::chevronRight, text::nextPage(), QStringLiteral("nextPageButton"), bar);
    pageLabel_ = new QLabel(bar);
    pageLabel_->setObjectName(QStringLiteral("pageLabel"));
    pageLabel_->setFont(AppTheme::font(AppTheme::TextStyle::labelLarge));
    pageLabel_->setMinimumWidth(96);
    pageLabel_->setAlignment(Qt::AlignCenter);
    zoomOut_ = toolButton(Icon::zoomOut, text::zoomOut(), QStringLiteral("zoomOutButton"), bar);
    zoomIn_ = toolButton(Icon::zoomIn, text::zoomIn(), QStringLiteral("zoomInButton"), bar);
    zoomLabel_ = new QLabel(bar);
    zoomLabel_->setObjectName(QStringLiteral("zoomLabel"));
    zoomLabel_->setFont(AppTheme::font(AppTheme::TextStyle::labelLarge));
    zoomLabel_->setMinimumWidth(64);
    zoomLabel_->setAlignment(Qt::AlignCenter);
    fitWidth_ = new QPushButton(text::fitWidth(), bar);
    fitWidth_->setObjectName(QStringLiteral("fitWidthButton"));
    fitWidth_->setProperty("variant", QStringLiteral("text"));

    save_ = new QPushButton(AppIcons::icon(Icon::pictureAsPdf, 18, AppTheme::primary), text::save(), bar);
    save_->setObjectName(QStringLiteral("savePdfButton"));
    save_->setProperty("variant", QStringLiteral("outlined"));
    print_ = new QPushButton(AppIcons::icon(Icon::print, 18, AppTheme::onPrimaryContainer), text::print(), bar);
    print_->setObjectName(QStringLiteral("printButton"));
    print_->setProperty("variant", QStringLiteral("cta"));
    print_->setEnabled(printer_ != nullptr);
    auto* close = new QPushButton(text::close(), bar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setProperty("variant", QStringLiteral("text"));

    navigationLayout->addWidget(previous_);
    navigationLayout->addWidget(pageLabel_);
    navigationLayout->addWidget(next_);
    navigationLayout->addSpacing(16);
    navigationLayout->addWidget(zoomOut_);
    navigationLayout->addWidget(zoomLabel_);
    navigationLayout->addWidget(zoomIn_);
    navigationLayout->addWidget(fitWidth_);
    actionsLayout->addWidget(save_);
    actionsLayout->addSpacing(8);
    actionsLayout->addWidget(print_);
    actionsLayout->addWidget(close);
    barLayout->addWidget(navigation);
    barLayout->addWidget(actions);
    layout->addWidget(bar);

    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, AppTheme::outlineVariant);
    rule->setPalette(rulePalette);
    layout->addWidget(rule);

    view_ = new QPdfView(this);
    view_->setObjectName(QStringLiteral("previewView"));
    view_->setDocument(document_);
    view_->setPageMode(QPdfView::PageMode::MultiPage);
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    view_->setPageSpacing(16);
    view_->setDocumentMargins(QMargins(24, 24, 24, 24));
    QPalette viewPalette = view_->palette();
    viewPalette.setColor(QPalette::Dark, AppTheme::surfaceContainerHighest);
    viewPalette.setColor(QPalette::Window, AppTheme::surfaceContainerHighest);
    view_->setPalette(viewPalette);
    view_->setBackgroundRole(QPalette::Dark);
    layout->addWidget(view_, 1);

    statusRow_ = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(12, 4, 12, 4);
    status_ = new QLabel(statusRow_);
    status_->setObjectName(QStringLiteral("previewStatus"));
    status_->setTextFormat(Qt::PlainText);  // carries a path and a system message
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(status_, 1);
    showInFolder_ = new QPushButton(AppIcons::icon(Icon::folderOpen, 18, AppTheme::primary), text::showInFolder(), statusRow_);
    showInFolder_->setObjectName(QStringLiteral("showInFolderButton"));
    showInFolder_->setProperty("variant", QStringLiteral("outlined"));
    showInFolder_->hide();
    statusLayout->addWidget(showInFolder_);
    statusRow_->hide();
    layout->addWidget(statusRow_);
    connect(showInFolder_, &QPushButton::clicked, this, [this] {
        if (!files_ || savedPath_.isEmpty()) return;
        if (const QString failure = files_->showFile(savedPath_); !failure.isEmpty()) showStatus(failure, true);
    });

    connect(previous_, &QToolButton::clicked, this, &ReportPreviewDialog::previousPage);
    connect(next_, &QToolButton::clicked, this, &ReportPreviewDialog::nextPage);
    connect(zoomIn_, &QToolButton::clicked, this, &ReportPreviewDialog::zoomIn);
    connect(zoomOut_, &QToolButton::clicked, this, &ReportPreviewDialog::zoomOut);
    connect(fitWidth_, &QPushButton::clicked, this, &ReportPreviewDialog::fitWidth);
    connect(save_, &QPushButton::clicked, this, &ReportPreviewDialog::saveAsPdf);
    connect(print_, &QPushButton::clicked, this, &ReportPreviewDialog::print);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, [this](int page) {
        page_ = page;
        updateControls();
    });
    connect(document_, &QPdfDocument::pageCountChanged, this, [this] { updateControls(); });
    connect(view_, &QPdfView::zoomFactorChanged, this, [this] { updateControls(); });
    connect(view_, &QPdfView::zoomModeChanged, this, [this] { updateControls(); });
    // Fitting the width, the zoom shown follows the window's size.
    view_->viewport()->installEventFilter(this);
    updateControls();
}

bool ReportPreviewDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
        updateControls();
    return QDialog::eventFilter(watched, event);
}

ReportPreviewDialog::~ReportPreviewDialog() {
    // The document, the view and its page navigator still signal while the children go (the
    // document says its page count fell to 0 as it closes); by then this dialog is only a QWidget,
    // so nothing of theirs may reach it.
    for (QObject* sender : std::initializer_list<QObject*>{document_, view_, view_->pageNavigator()}) sender->disconnect(this);
    // The view reads the document while it goes; the document reads the buffer.
    view_->setDocument(nullptr);
}

int ReportPreviewDialog::pageCount() const { return document_->pageCount(); }

int ReportPreviewDialog::currentPage() const { return page_; }

qreal ReportPreviewDialog::zoomFactor() const { return view_->zoomFactor(); }

bool ReportPreviewDialog::fitsWidth() const { return view_->zoomMode() == QPdfView::ZoomMode::FitToWidth; }

void ReportPreviewDialog::goToPage(int page) {
    if (pageCount() == 0)
        return;
    page_ = std::clamp(page, 0, pageCount() - 1);
    view_->pageNavigator()->jump(page_, QPointF(), view_->zoomFactor());
    updateControls();
}

void ReportPreviewDialog::nextPage() { goToPage(page_ + 1); }

void ReportPreviewDialog::previousPage() { goToPage(page_ - 1); }

void ReportPreviewDialog::setZoom(qreal factor) {
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(factor);
    updateControls();
}

// From "fit width", the steps start at the size the page is shown at.
static qreal shownFactor(QPdfView* view, QPdfDocument* document) {
    if (view->zoomMode() != QPdfView::ZoomMode::FitToWidth || document->pageCount() == 0)
        return view->zoomFactor();
    const QMargins margins = view->documentMargins();
    const qreal pageWidth = document->pagePointSize(0).width() * view->logicalDpiX() / 72.0;
    const qreal room = view->viewport()->width() - margins.left() - margins.right();
    return pageWidth > 0 ? room / pageWidth : 1.0;
}

void ReportPreviewDialog::zoomIn() {
    const qreal current = shownFactor(view_, document_);
    for (qreal step : kZoomSteps) {
        if (step > current + 0.01) {
            setZoom(step);
            return;
        }
    }
    setZoom(kZoomSteps.back());
}

void ReportPreviewDialog::zoomOut() {
    const qreal current = shownFactor(view_, document_);
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        if (*it < current - 0.01) {
            setZoom(*it);
            return;
        }
    }
    setZoom(kZoomSteps.front());
}

void ReportPreviewDialog::fitWidth() {
    view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    updateControls();
}

void ReportPreviewDialog::updateControls() {
    const int count = pageCount();
    pageLabel_->setText(text::page(count == 0 ? 0 : page_ + 1, count));
    // The page is a Tab stop (it scrolls by keyboard): a screen reader hears which page it is and
    // the report's text on it, not a nameless picture.
    const QString pageName = text::title() + QStringLiteral(", ") + pageLabel_->text();
    if (view_->accessibleName() != pageName) {
        view_->setAccessibleName(pageName);
        view_->setAccessibleDescription(count == 0 ? QString() : document_->getAllText(page_).text());
    }
    previous_->setEnabled(page_ > 0);
    next_->setEnabled(page_ + 1 < count);
    const bool fit = fitsWidth();
    fitWidth_->setEnabled(!fit);
    zoomLabel_->setText(text::percent(fit ? shownFactor(view_, document_) : view_->zoomFactor()));
    zoomOut_->setEnabled(fit || view_->zoomFactor() > kZoomSteps.front() + 0.001);
    zoomIn_->setEnabled(fit || view_->zoomFactor() < kZoomSteps.back() - 0.001);
}

void ReportPreviewDialog::showStatus(const QString& message, bool error) {
    AppTheme::setTextColor(status_, error ? AppTheme::error : AppTheme::primary);
    status_->setText(message);
    showInFolder_->setVisible(!error && files_ && !savedPath_.isEmpty());
    statusRow_->show();
    announce(status_, message);  // "Saved to …" or why not
}

void ReportPreviewDialog::saveAsPdf() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(report_.fileName);
    QString path;
    if (std::function<QString(const QString&)> answer = std::exchange(nextSavePath(), nullptr))
        path = answer(suggested);
    else
        path = QFileDialog::getSaveFileName(this, text::saveTitle(), suggested, text::pdfFilter());
    if (path.isEmpty())
        return;
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        path += QStringLiteral(".pdf");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(report_.pdf) != report_.pdf.size() || !file.commit()) {
        showStatus(text::saveFailed(file.errorString()), true);
        return;
    }
    // The same report for the hospital's systems, under the same name beside it.
    const QString stem = path.left(path.size() - 4);
    for (const ReportExport::Companion& companion : report_.companions) {
        QSaveFile beside(stem + companion.suffix);
        if (!beside.open(QIODevice::WriteOnly) || beside.write(companion.bytes) != companion.bytes.size() ||
            !beside.commit()) {
            showStatus(text::saveFailed(beside.errorString()), true);
            return;
        }
    }
    savedPath_ = path;
    showStatus(report_.companions.empty() ? text::savedTo(path) : text::savedWithRecords(path), false);
    emit saved(path);
}

void ReportPreviewDialog::print() {
    if (!printer_)
        return;
    QCoro::connect(runPrint(), this, [] {});
}

QCoro::Task<void> ReportPreviewDialog::runPrint() {
    QPointer<ReportPreviewDialog> self(this);
    print_->setEnabled(false);
    QString failure;
    try {
        co_await printer_->print(report_);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    print_->setEnabled(true);
    if (!failure.isEmpty()) {
        showStatus(text::printFailed(failure), true);
        co_return;
    }
    emit printed();
}

QCoro::Task<ReportPreviewDialog*> showReportPreview(QWidget* parent, PdfService& pdf, ReportPrinter* printer,
                                                    Patient patient, Report report, FileManager* files) {
    QPointer<QWidget> owner(parent);
    ReportExport composed = co_await pdf.composeReport(std::move(patient), std::move(report));
    if (parent && !owner)
        co_return nullptr;
    auto* dialog = new ReportPreviewDialog(std::move(composed), printer, owner.data(), files);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    co_return dialog;
}

}  // namespace corvanta
