#include "platform/secret_protection.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>
#else
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvanta {

SecretProtector::~SecretProtector() = default;

#ifdef Q_OS_WIN

// DPAPI ties the blob to the signed-in Windows user; no key of ours to keep.
PlatformSecretProtector::PlatformSecretProtector(QString keyFolder) { Q_UNUSED(keyFolder); }

PlatformSecretProtector::~PlatformSecretProtector() = default;

QByteArray PlatformSecretProtector::protect(const QByteArray& plain) {
    if (static_cast<quint64>(plain.size()) > MAXDWORD) throw std::runtime_error("The secret is too large to protect");
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(plain.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.constData()));
    DATA_BLOB out{};
    // No entropy and no LOCAL_MACHINE flag: current-user scope. UI_FORBIDDEN because nobody may be
    // there to answer a prompt.
    if (!CryptProtectData(&in, L"Corvanta", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD error = GetLastError();
        throw std::runtime_error("Windows could not protect the secret (CryptProtectData error " +
                                 std::to_string(error) + ")");
    }
    QByteArray blob(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
    LocalFree(out.pbData);
    return blob;
}

std::optional<QByteArray> PlatformSecretProtector::unprotect(const QByteArray& blob) {
    if (blob.isEmpty() || static_cast<quint64>(blob.size()) > MAXDWORD) return std::nullopt;
    DATA_BLOB in{};
    in.cbData = static_cast<DWORD>(blob.size());
    in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(blob.constData()));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    QByteArray plain;
    if (out.pbData && out.cbData > 0) {
        plain = QByteArray(reinterpret_cast<const char*>(out.pbData), static_cast<qsizetype>(out.cbData));
        SecureZeroMemory(out.pbData, out.cbData);
    }
    if (out.pbData) LocalFree(out.pbData);
    return plain;
}

#else

namespace {

constexpr unsigned char BlobVersion = 1;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
constexpr int HeaderSize = 1 + NonceSize;
const QString KeyFileName = QStringLiteral("secret.key");

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

QString defaultKeyFolder() {
    if (!QCoreApplication::applicationName().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return generic.isEmpty() ? QString() : generic + QStringLiteral("/Corvanta");
}

struct FileDescriptor {
    int fd = -1;
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // close() reports delayed write errors, so the writer wants to see its result.
    bool closeChecked() {
        const int f = fd;
        fd = -1;
        return ::close(f) == 0;
    }
};

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

template <size_t N>
bool readKeyFile(const QString& path, std::array<unsigned char, N>& key) {
    const QByteArray native = QFile::encodeName(path);
    FileDescriptor file(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        if (errno == ENOENT) return false;
        fail(QStringLiteral("Cannot read the secret key file %1: %2").arg(path, qt_error_string(errno)));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        fail(QStringLiteral("Cannot read the secret key file %1: %2").arg(path, qt_error_string(errno)));
    if (!S_ISREG(info.st_mode)) fail(QStringLiteral("The secret key file %1 is not a regular file").arg(path));
    // A key of the wrong size is damage or someone else's file; replacing it would silently orphan
    // every secret sealed under it, so the user has to move it aside.
    if (info.st_size != static_cast<off_t>(N))
        fail(QStringLiteral("The secret key file %1 is %2 bytes long instead of %3; it was left untouched. "
                            "Move it aside to let a new key be created (secrets saved under the old one "
                            "will have to be entered again).")
                 .arg(path)
                 .arg(static_cast<qint64>(info.st_size))
                 .arg(N));
    if (!readAll(file.fd, key.data(), key.size())) {
        OPENSSL_cleanse(key.data(), key.size());
        fail(QStringLiteral("Cannot read the secret key file %1").arg(path));
    }
    return true;
}

void syncFolder(const QString& folder) {
    // Makes the new directory entry durable; a failure here only loses the crash guarantee.
    FileDescriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Creates `path` exclusively with mode 0600 and writes the key into it. False when it already exists.
template <size_t N>
bool writeNewFile(const QString& path, const std::array<unsigned char, N>& key) {
    const QByteArray native = QFile::encodeName(path);
    FileDescriptor file(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.fd < 0) {
        if (errno == EEXIST) return false;
        fail(QStringLiteral("Cannot create the secret key file %1: %2").arg(path, qt_error_string(errno)));
    }
    if (!writeAll(file.fd, key.data(), key.size()) || ::fsync(file.fd) != 0 || !file.closeChecked()) {
        const int error = errno;
        ::unlink(native.constData());
        fail(QStringLiteral("Cannot write the secret key file %1: %2").arg(path, qt_error_string(error)));
    }
    return true;
}

// Publishes a fresh key at `path`. The key is written to a private temporary file first and then
// hard-linked into place, so the name only ever appears with the whole key behind it: a process
// racing us either wins or reads the winner's complete key. False when someone else won.
template <size_t N>
bool createKeyFile(const QString& folder, const QString& path, const std::array<unsigned char, N>& key) {
    unsigned char suffix[8];
    if (RAND_bytes(suffix, sizeof suffix) != 1)
        fail(QStringLiteral("No random numbers available to create the secret key"));
    const QString temporary =
        path + QLatin1Char('.') +
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(suffix), sizeof suffix).toHex()) +
        QStringLiteral(".tmp");
    writeNewFile(temporary, key);

    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    const int linked = ::link(nativeTemporary.constData(), QFile::encodeName(path).constData());
    const int error = errno;
    ::unlink(nativeTemporary.constData());
    if (linked == 0) {
        syncFolder(folder);
        return true;
    }
    if (error == EEXIST) return false;
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
        // Some file systems have no hard links; exclusive creation of the final name still keeps a
        // second process from overwriting the winner's key.
        const bool created = writeNewFile(path, key);
        if (created) syncFolder(folder);
        return created;
    }
    fail(QStringLiteral("Cannot create the secret key file %1: %2").arg(path, qt_error_string(error)));
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw std::bad_alloc();
    return context;
}

unsigned char* bytes(QByteArray& data, qsizetype offset) {
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

const unsigned char* bytes(const QByteArray& data, qsizetype offset) {
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

}  // namespace

PlatformSecretProtector::PlatformSecretProtector(QString keyFolder)
    : m_keyFolder(keyFolder.isEmpty() ? defaultKeyFolder() : std::move(keyFolder)) {
    if (!m_keyFolder.isEmpty()) m_keyFilePath = QDir(m_keyFolder).filePath(KeyFileName);
}

PlatformSecretProtector::~PlatformSecretProtector() {
    if (m_key) OPENSSL_cleanse(m_key->data(), m_key->size());
}

const PlatformSecretProtector::Key& PlatformSecretProtector::key(bool createIfMissing) {
    std::lock_guard lock(m_keyMutex);
    if (m_key) return *m_key;
    if (m_keyFilePath.isEmpty())
        fail(QStringLiteral("There is no user configuration folder to keep the secret key in"));

    Key loaded{};
    if (!readKeyFile(m_keyFilePath, loaded)) {
        if (!createIfMissing) fail(QStringLiteral("There is no secret key file %1").arg(m_keyFilePath));
        if (!QDir().mkpath(m_keyFolder))
            fail(QStringLiteral("Cannot create the folder %1 for the secret key").arg(m_keyFolder));
        if (RAND_bytes(loaded.data(), KeySize) != 1)
            fail(QStringLiteral("No random numbers available to create the secret key"));
        if (!createKeyFile(m_keyFolder, m_keyFilePath, loaded)) {
            // Another process (or protector) got there first; its key is the one to use.
            OPENSSL_cleanse(loaded.data(), loaded.size());
            if (!readKeyFile(m_keyFilePath, loaded))
                fail(QStringLiteral("The secret key file %1 vanished while it was being created").arg(m_keyFilePath));
        }
    }
    m_key = loaded;
    OPENSSL_cleanse(loaded.data(), loaded.size());
    return *m_key;
}

QByteArray PlatformSecretProtector::protect(const QByteArray& plain) {
    const Key& k = key(true);
    if (plain.size() > INT_MAX - HeaderSize - TagSize) fail(QStringLiteral("The secret is too large to protect"));

    QByteArray blob(HeaderSize + plain.size() + TagSize, Qt::Uninitialized);
    blob[0] = static_cast<char>(BlobVersion);
    if (RAND_bytes(bytes(blob, 1), NonceSize) != 1)
        fail(QStringLiteral("No random numbers available to protect the secret"));

    CipherContext context = newContext();
    int length = 0;
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, k.data(), bytes(blob, 1)) == 1
              // The version byte is authenticated too, so a blob cannot be relabelled as another format.
              && EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(blob, 0), 1) == 1;
    if (ok && !plain.isEmpty())
        ok = EVP_EncryptUpdate(context.get(), bytes(blob, HeaderSize), &length, bytes(plain, 0),
                               static_cast<int>(plain.size())) == 1;
    int finalLength = 0;
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytes(blob, HeaderSize + plain.size()), &finalLength) == 1 &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, bytes(blob, HeaderSize + plain.size())) == 1;
    if (!ok) fail(QStringLiteral("The secret could not be encrypted"));
    return blob;
}

std::optional<QByteArray> PlatformSecretProtector::unprotect(const QByteArray& blob) {
    if (blob.size() < HeaderSize + TagSize || static_cast<unsigned char>(blob[0]) != BlobVersion) return std::nullopt;
    const Key* k = nullptr;
    try {
        k = &key(false);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    const qsizetype cipherSize = blob.size() - HeaderSize - TagSize;
    if (cipherSize > INT_MAX) return std::nullopt;
    unsigned char tag[TagSize];
    std::copy_n(bytes(blob, HeaderSize + cipherSize), TagSize, tag);

    QByteArray plain(cipherSize, Qt::Uninitialized);
    CipherContext context = newContext();
    int length = 0;
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, k->data(), bytes(blob, 1)) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(blob, 0), 1) == 1;
    if (ok && cipherSize > 0)
        ok = EVP_DecryptUpdate(context.get(), bytes(plain, 0), &length, bytes(blob, HeaderSize),
                               static_cast<int>(cipherSize)) == 1;
    int finalLength = 0;
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(context.get(), bytes(plain, cipherSize), &finalLength) == 1;
    if (!ok) {
        // Whatever was decrypted before the tag check failed is unauthenticated; do not leave it around.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

#endif

}  // namespace corvanta
