#pragma once

// What the layer's files share inside: reading DCMTK's strings, dates and names. Included only by
// the layer's .cpp files (it names DCMTK types).

#include <QDate>
#include <QString>

#include <optional>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace corvanta::dicom {

// DCMTK logs to the console by default; the program keeps its own diagnostics.
void silenceDcmtkLog();
// Converts the item's texts to UTF-8 as its Specific Character Set says; a set DCMTK cannot
// convert leaves the texts as they are.
void convertToUtf8(DcmItem& item);
QString stringOf(DcmItem& item, const DcmTagKey& tag);
std::optional<QDate> dateOf(const QString& da);
// "Family^Given^Middle^Prefix^Suffix" → "Prefix Given Middle Family Suffix".
QString personName(const QString& pn);
// "Given Middle Family" → "Family^Given Middle".
QString dicomPersonName(const QString& fullName);
bool isUid(const QString& uid);
// Writes the object under a temporary name beside `path`, syncs it and renames it over `path`, so
// that the file is whole or absent. The reason in words when that fails (and nothing is left), else
// empty.
QString saveAtomically(DcmFileFormat& ff, const QString& path);

}  // namespace corvanta::dicom
