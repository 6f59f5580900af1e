#pragma once

#include <QMap>
#include <QString>

// Key → value definitions read from an environment file.
using EnvMap = QMap<QString, QString>;

// Reader for the dotenv-style configuration file shipped with the application.
struct EnvFile {
    // Reads every definition in `text`. Never fails: a line that holds no usable definition is
    // skipped, and when a key occurs more than once its first definition is kept.
    static EnvMap parse(const QString& text);
};

// The process-wide environment table, filled once at start-up.
class EnvTable {
public:
    // Replaces the table with the definitions of the file at `path` (read as UTF-8). A missing,
    // unreadable, empty or non-UTF-8 file leaves the table unloaded and writes one diagnostic line.
    static void load(const QString& path);

    // False until a load succeeded; an unloaded table answers every key with empty text.
    static bool isLoaded();
    static QString value(const QString& key);

    static void resetForTesting();
    static void setForTesting(const EnvMap& values);
};

// Where the packaged environment file sits: assets/config/.env beside the executable.
QString packagedEnvFilePath();
