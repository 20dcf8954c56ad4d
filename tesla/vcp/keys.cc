#include "tesla/vcp/keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/error_text.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"

namespace tesla::vcp {

namespace {

// A key file is a few hundred bytes; anything much larger is not one.
constexpr off_t kMaxKeyFile = off_t{64} * 1024;

// Closes now, to learn whether the last writes reached the file.
bool closeNow(os::UniqueFd& fd) {
  return ::close(fd.release()) == 0;
}

// Wipes a buffer that held key material when it goes.
struct Wiped {
  std::string& text;
  ~Wiped() { wipe(text.data(), text.size()); }
};

// Fails when `path` is there (a dangling link counts) or cannot be looked at.
base::Result<> absent(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return base::fail(path + " already exists; it is left as it is");
  }
  if (errno != ENOENT) return base::fail(path + ": " + os::errnoText(errno));
  return {};
}

base::Result<> writeAll(int fd, std::string_view text) {
  if (!os::writeAll(fd, text)) return base::fail(os::errnoText(errno));
  return {};
}

}  // namespace

base::Result<PrivateKey> loadPrivateKeyFile(const std::string& path) {
  const std::string where = "the key file " + path + ": ";
  const os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(where + os::errnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(where + os::errnoText(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(where + "not a regular file");
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return base::fail(where + "readable by group or others (chmod 600 it)");
  }
  if (st.st_size > kMaxKeyFile) return base::fail(where + "not a PEM P-256 private key");
  std::string text;
  Wiped wiped{text};
  text.resize(static_cast<std::size_t>(st.st_size));
  const auto got = os::readUpTo(fd.get(), text);
  if (!got) return base::fail(where + os::errnoText(got.error()));
  auto key = PrivateKey::fromPem(std::string_view(text).substr(0, *got));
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
  os::UniqueFd privateFd(
      ::open(files.privateKey.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (privateFd.get() < 0) return base::fail(files.privateKey + ": " + os::errnoText(errno));
  base::Result<> written =
      ::fchmod(privateFd.get(), 0600) == 0 ? base::Result<>() : base::fail(os::errnoText(errno));
  if (written) written = key->writePrivatePem(privateFd.get());
  if (written && (::fsync(privateFd.get()) != 0 || !closeNow(privateFd))) {
    written = base::fail(os::errnoText(errno));
  }
  if (!written) {
    ::unlink(files.privateKey.c_str());
    return base::fail(files.privateKey + ": " + written.error().message);
  }
  os::UniqueFd publicFd(
      ::open(files.publicKey.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  const bool created = publicFd.get() >= 0;
  base::Result<> published = created ? writeAll(publicFd.get(), *publicPem)
                                     : base::Result<>(base::fail(os::errnoText(errno)));
  if (published && !closeNow(publicFd)) published = base::fail(os::errnoText(errno));
  if (!published) {
    // Half a pair is no use: the private key goes too, so the command can be run again.
    if (created) ::unlink(files.publicKey.c_str());
    ::unlink(files.privateKey.c_str());
    return base::fail(files.publicKey + ": " + published.error().message);
  }
  return files;
}

}  // namespace tesla::vcp
