#include "tesla/vcp/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tesla::vcp {

namespace {

// A key file is a few hundred bytes; anything much larger is not one.
constexpr off_t kMaxKeyFile = off_t{64} * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, to learn whether the last writes reached the file.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

// Wipes a buffer that held key material when it goes.
struct Wiped {
  std::string& text;
  ~Wiped() { wipe(text.data(), text.size()); }
};

std::string reason(int error) {
  return std::strerror(error);
}

// Fails when `path` is there (a dangling link counts) or cannot be looked at.
base::Result<> absent(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return base::fail(path + " already exists; it is left as it is");
  }
  if (errno != ENOENT) return base::fail(path + ": " + reason(errno));
  return {};
}

base::Result<> writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail(reason(errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

base::Result<PrivateKey> loadPrivateKeyFile(const std::string& path) {
  const std::string where = "the key file " + path + ": ";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(where + reason(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(where + reason(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(where + "not a regular file");
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return base::fail(where + "readable by group or others (chmod 600 it)");
  }
  if (st.st_size > kMaxKeyFile) return base::fail(where + "not a PEM P-256 private key");
  std::string text;
  Wiped wiped{text};
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(where + reason(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  auto key = PrivateKey::fromPem(std::string_view(text).substr(0, got));
  if (!key) return base::fail(where + "not a PEM P-256 private key");
  return key;
}

base::Result<KeyPairFiles> createKeyPair(const std::string& dir) {
  KeyPairFiles files{dir + "/" + kPrivateKeyFileName, dir + "/" + kPublicKeyFileName};
  for (const std::string* path : {&files.privateKey, &files.publicKey}) {
    if (auto free = absent(*path); !free) return std::unexpected(free.error());
  }
  auto key = PrivateKey::generate();
  if (!key) return std::unexpected(key.error());
  auto publicPem = key->publicPem();
  if (!publicPem) return std::unexpected(publicPem.error());

  // O_EXCL: a file that appeared since the check above is not overwritten either.
  // O_EXCL: a file that appeared since the check above is not overwritten either. fchmod: the
  // mode is 0600 whatever the umask.
  Fd privateFd(::open(files.privateKey.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (privateFd.get() < 0) return base::fail(files.privateKey + ": " + reason(errno));
  base::Result<> written =
      ::fchmod(privateFd.get(), 0600) == 0 ? base::Result<>() : base::fail(reason(errno));
  if (written) written = key->writePrivatePem(privateFd.get());
  if (written && (::fsync(privateFd.get()) != 0 || !privateFd.close())) {
    written = base::fail(reason(errno));
  }
  if (!written) {
    ::unlink(files.privateKey.c_str());
    return base::fail(files.privateKey + ": " + written.error().message);
  }
  Fd publicFd(::open(files.publicKey.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  const bool created = publicFd.get() >= 0;
  base::Result<> published =
      created ? writeAll(publicFd.get(), *publicPem) : base::Result<>(base::fail(reason(errno)));
  if (published && !publicFd.close()) published = base::fail(reason(errno));
  if (!published) {
    // Half a pair is no use: the private key goes too, so the command can be run again.
    if (created) ::unlink(files.publicKey.c_str());
    ::unlink(files.privateKey.c_str());
    return base::fail(files.publicKey + ": " + published.error().message);
  }
  return files;
}

}  // namespace tesla::vcp
