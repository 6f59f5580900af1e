#pragma once
// The desktop's file manager, started as a separate program for the user to look at a recording's
// file or the program's folder. Paths go to it as arguments (or a D-Bus call's parameter), never
// through a shell, so no character in a path can run anything. Nothing waits for the window to
// close.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvanta {

class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the folder of `path` with that file selected where the desktop can select it (else the
    // folder alone). Gives why it could not be started, or empty text once it has been.
    virtual QString showFile(const QString& path) = 0;
    // Opens the folder `path`. Gives why it could not, or empty text.
    virtual QString openFolder(const QString& path) = 0;
};

// Explorer on Windows; elsewhere the FileManager1 D-Bus service that most desktops offer, and
// xdg-open on the folder when there is none.
std::unique_ptr<FileManager> createSystemFileManager();

// Remembers what it was asked and answers with `failure` (empty: success).
class FakeFileManager : public FileManager {
public:
    QString showFile(const QString& path) override {
        shown << path;
        return failure;
    }
    QString openFolder(const QString& path) override {
        opened << path;
        return failure;
    }
    QStringList shown;
    QStringList opened;
    QString failure;
};

}  // namespace corvanta
