#include "tesla/ca_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "os/error_text.h"
#include "os/fd_io.h"
#include "os/unique_fd.h"

namespace tesla {

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::unexpected<base::Error> failure(const std::string& why) {
  return base::fail("the CA file " + why);
}

}  // namespace

base::Result<> checkCaFile(const std::string& path) {
  // A device or a pipe is not even opened; the open does not block should one take the file's
  // place meanwhile, and what was opened is looked at again.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failure("cannot be found: " + os::errnoText(errno));
  if (!S_ISREG(info.st_mode)) return failure("is not a regular file");
  const os::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return failure("cannot be opened: " + os::errnoText(errno));
  if (::fstat(file.get(), &info) != 0) return failure("cannot be read: " + os::errnoText(errno));
  if (!S_ISREG(info.st_mode)) return failure("is not a regular file");
  if (static_cast<std::size_t>(info.st_size) > kMaxCaFileBytes) return failure("is too large");
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  const auto got = os::readUpTo(file.get(), text);
  if (!got) return failure("cannot be read: " + os::errnoText(got.error()));
  text.resize(*got);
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
