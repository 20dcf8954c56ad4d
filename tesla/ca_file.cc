#include "tesla/ca_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace tesla {

namespace {

struct FdCloser {
  explicit FdCloser(int descriptor) : fd(descriptor) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  const int fd;
};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::string errnoText() {
  return std::error_code(errno, std::generic_category()).message();
}

std::unexpected<base::Error> failure(const std::string& why) {
  return base::fail("the CA file " + why);
}

}  // namespace

base::Result<> checkCaFile(const std::string& path) {
  // A device or a pipe is not even opened; the open does not block should one take the file's
  // place meanwhile, and what was opened is looked at again.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failure("cannot be found: " + errnoText());
  if (!S_ISREG(info.st_mode)) return failure("is not a regular file");
  const FdCloser file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) return failure("cannot be opened: " + errnoText());
  if (::fstat(file.fd, &info) != 0) return failure("cannot be read: " + errnoText());
  if (!S_ISREG(info.st_mode)) return failure("is not a regular file");
  if (static_cast<std::size_t>(info.st_size) > kMaxCaFileBytes) return failure("is too large");
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure("cannot be read: " + errnoText());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  const std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return failure("cannot be read: out of memory");
  const std::unique_ptr<X509, X509Free> first(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // What OpenSSL noted of a failed read must not reach a later TLS handshake on this thread.
  ERR_clear_error();
  if (!first) return failure("holds no PEM certificate");
  return {};
}

}  // namespace tesla
