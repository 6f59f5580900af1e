#include "dicom/dicom_support.h"

#include "platform/file_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>
#include <QStringList>

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/oflog/oflog.h>

#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

namespace corvanta::dicom {

void silenceDcmtkLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
        // DCMTK 3.6.7's syntax checker for string values goes wrong in one thread once another
        // thread has run the network listener (a valid UID then "violates" its VR), which would make
        // every report unreadable while the listener runs. The program checks what it reads itself
        // (numbers, dates, UIDs, lengths), so the checker is off.
        dcmEnableVRCheckerForStringValues.set(OFFalse);
    });
}

void convertToUtf8(DcmItem& item) {
    OFString charset;
    if (item.findAndGetOFStringArray(DCM_SpecificCharacterSet, charset).bad() || charset.empty()) return;
    (void)item.convertToUTF8();
}

QString stringOf(DcmItem& item, const DcmTagKey& tag) {
    OFString value;
    if (item.findAndGetOFStringArray(tag, value).bad()) return {};
    return QString::fromUtf8(value.c_str(), static_cast<qsizetype>(value.length()));
}

std::optional<QDate> dateOf(const QString& da) {
    const QString text = da.trimmed();
    if (text.size() != 8) return std::nullopt;
    const QDate date = QDate::fromString(text, u"yyyyMMdd"_s);
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString personName(const QString& pn) {
    // Only the first (alphabetic) group; ideographic and phonetic forms follow an "=".
    const QStringList parts = pn.section(u'=', 0, 0).split(u'^');
    const auto part = [&](int i) { return i < parts.size() ? parts[i].trimmed() : QString(); };
    QStringList ordered;
    for (const QString& p : {part(3), part(1), part(2), part(0), part(4)})
        if (!p.isEmpty()) ordered << p;
    return ordered.join(u' ');
}

QString dicomPersonName(const QString& fullName) {
    QStringList words = fullName.simplified().split(u' ', Qt::SkipEmptyParts);
    for (QString& w : words) w.remove(u'^').remove(u'=').remove(u'\\');
    if (words.isEmpty()) return {};
    const QString family = words.takeLast();
    return words.isEmpty() ? family : family + u'^' + words.join(u' ');
}

bool isUid(const QString& uid) {
    static const QRegularExpression pattern(u"^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))+$"_s);
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

QString saveAtomically(DcmFileFormat& ff, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString tmp = path + QStringLiteral(".part");
    const OFCondition cond = ff.saveFile(QFile::encodeName(tmp).constData(), EXS_LittleEndianExplicit);
    if (cond.bad()) {
        QFile::remove(tmp);
        return QStringLiteral("The object could not be written: ") + QString::fromLatin1(cond.text());
    }
    QFile written(tmp);
    const bool synced = written.open(QIODevice::ReadOnly) && syncFileDescriptor(written.handle());
    written.close();
    // rename() replaces a file already at `path` in one step, as QFile::rename does not.
    if (!synced || std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        return QStringLiteral("The object could not be saved under its name.");
    }
    syncDirectory(QFileInfo(path).absolutePath());
    return {};
}

}  // namespace corvanta::dicom
