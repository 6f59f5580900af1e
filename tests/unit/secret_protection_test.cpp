#include "platform/secret_protection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace corvanta {

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), content.size());
}

class SecretProtectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString folder(const QString& name = QStringLiteral("keys")) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(SecretProtectionTest, RoundTripsSecretsOfAnySize) {
    QByteArray large(10 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) % 256);
    const struct {
        const char* name;
        QByteArray plain;
    } cases[] = {
        {"empty", QByteArray()},
        {"ascii", QByteArrayLiteral("sk-live-0123456789abcdef")},
        {"utf8", QStringLiteral(u"clé – ключ – 鍵 – 🔑").toUtf8()},
        {"embedded nul", QByteArray("a\0b\0c", 5)},
        {"10 KB", large},
    };

    PlatformSecretProtector protector(folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray blob = protector.protect(c.plain);
        EXPECT_EQ(protector.unprotect(blob), std::optional<QByteArray>(c.plain));
#ifndef Q_OS_WIN
        // Stored blobs outlive this build: version byte, nonce, ciphertext, tag.
        ASSERT_FALSE(blob.isEmpty());
        EXPECT_EQ(static_cast<unsigned char>(blob[0]), 1);
        EXPECT_EQ(blob.size(), 1 + 12 + c.plain.size() + 16);
#endif
    }
}

TEST_F(SecretProtectionTest, SealsTheSameSecretDifferentlyEachTimeWithoutRevealingIt) {
    PlatformSecretProtector protector(folder());
    const QByteArray plain = QByteArrayLiteral("reporting-service-key-ABCDEFGHIJKLMNOP");

    const QByteArray first = protector.protect(plain);
    const QByteArray second = protector.protect(plain);

    EXPECT_NE(first, second);
    EXPECT_EQ(protector.unprotect(first), std::optional<QByteArray>(plain));
    EXPECT_EQ(protector.unprotect(second), std::optional<QByteArray>(plain));
    EXPECT_FALSE(first.contains(plain));
    EXPECT_FALSE(first.contains(plain.left(8)));
}

TEST_F(SecretProtectionTest, RefusesDamagedBlobs) {
    PlatformSecretProtector protector(folder());
    const QByteArray blob = protector.protect(QByteArrayLiteral("a secret worth keeping"));

    EXPECT_EQ(protector.unprotect(QByteArray()), std::nullopt);
    for (qsizetype i = 0; i < blob.size(); ++i) {
        SCOPED_TRACE(i);
        QByteArray flipped = blob;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_EQ(protector.unprotect(flipped), std::nullopt);
    }
    for (qsizetype length = 0; length < blob.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(protector.unprotect(blob.left(length)), std::nullopt);
    }
    EXPECT_EQ(protector.unprotect(blob + '\0'), std::nullopt);
}

TEST_F(SecretProtectionTest, BlobSealedUnderAnotherKeyDoesNotOpen) {
    PlatformSecretProtector mine(folder(QStringLiteral("mine")));
    PlatformSecretProtector theirs(folder(QStringLiteral("theirs")));

    const QByteArray blob = theirs.protect(QByteArrayLiteral("their secret"));

    EXPECT_EQ(mine.unprotect(blob), std::nullopt);
    EXPECT_EQ(mine.unprotect(mine.protect(QByteArrayLiteral("mine"))), std::optional<QByteArray>("mine"));
}

#ifndef Q_OS_WIN

TEST_F(SecretProtectionTest, KeyFileIsPrivateFromCreationAndSharedByLaterProtectors) {
    // With no umask to help, only the mode given at creation keeps the key private.
    const mode_t previousMask = ::umask(0);
    PlatformSecretProtector first(folder());
    const QByteArray blob = first.protect(QByteArrayLiteral("kept across restarts"));
    ::umask(previousMask);

    const QString keyFile = first.keyFilePath();
    EXPECT_EQ(keyFile, QDir(folder()).filePath(QStringLiteral("secret.key")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    const QByteArray key = readFile(keyFile);

    PlatformSecretProtector second(folder());
    EXPECT_EQ(second.unprotect(blob), std::optional<QByteArray>("kept across restarts"));
    EXPECT_EQ(first.unprotect(second.protect("both ways")), std::optional<QByteArray>("both ways"));
    EXPECT_EQ(readFile(keyFile), key);
}

TEST_F(SecretProtectionTest, CreatesTheKeyOnlyWhenSealing) {
    const QString nested = folder(QStringLiteral("not/yet/there"));
    PlatformSecretProtector protector(nested);
    PlatformSecretProtector other(folder(QStringLiteral("other")));
    const QByteArray foreign = other.protect("x");

    // Opening cannot succeed without a key, so it must not leave a new one behind.
    EXPECT_EQ(protector.unprotect(foreign), std::nullopt);
    EXPECT_FALSE(QFile::exists(protector.keyFilePath()));

    EXPECT_EQ(protector.unprotect(protector.protect("y")), std::optional<QByteArray>("y"));
    EXPECT_TRUE(QFile::exists(protector.keyFilePath()));
}

TEST_F(SecretProtectionTest, RefusesAKeyFileOfTheWrongSizeAndLeavesItAlone) {
    PlatformSecretProtector healthy(folder(QStringLiteral("healthy")));
    const QByteArray blob = healthy.protect("secret");

    for (const int size : {0, 5, 31, 33, 64}) {
        SCOPED_TRACE(size);
        const QString damagedFolder = folder(QStringLiteral("damaged-%1").arg(size));
        ASSERT_TRUE(QDir().mkpath(damagedFolder));
        const QString keyFile = QDir(damagedFolder).filePath(QStringLiteral("secret.key"));
        const QByteArray content(size, 'k');
        writeFile(keyFile, content);

        PlatformSecretProtector protector(damagedFolder);
        try {
            protector.protect("secret");
            ADD_FAILURE() << "protect accepted a key file of " << size << " bytes";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), ::testing::HasSubstr(keyFile.toStdString()));
        }
        EXPECT_EQ(protector.unprotect(blob), std::nullopt);
        EXPECT_EQ(readFile(keyFile), content);
    }
}

TEST_F(SecretProtectionTest, ProtectorsRacingOnAFreshFolderAgreeOnOneKey) {
    constexpr int Racers = 8;
    std::vector<QByteArray> blobs(Racers);
    std::vector<std::string> errors(Racers);
    std::vector<std::thread> threads;
    for (int i = 0; i < Racers; ++i) {
        threads.emplace_back([&, i] {
            try {
                PlatformSecretProtector protector(folder());
                blobs[i] = protector.protect(QByteArray::number(i));
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();

    PlatformSecretProtector reader(folder());
    for (int i = 0; i < Racers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], "");
        EXPECT_EQ(reader.unprotect(blobs[i]), std::optional<QByteArray>(QByteArray::number(i)));
    }
    // Losers must not leave their temporary files behind.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("secret.key")});
}

TEST(SecretProtectionDefaults, KeyLivesInTheUsersConfigFolder) {
    QStandardPaths::setTestModeEnabled(true);
    const QString previousName = QCoreApplication::applicationName();

    QCoreApplication::setApplicationName(QStringLiteral("CorvantaKeyTest"));
    EXPECT_EQ(PlatformSecretProtector().keyFilePath(),
              QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/secret.key"));

    QCoreApplication::setApplicationName(previousName);
    QStandardPaths::setTestModeEnabled(false);
}

#endif

}  // namespace corvanta
