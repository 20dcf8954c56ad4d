#pragma once
// The libcurl side of tesla::Connections, for the transport only.
#include <curl/curl.h>
#include <openssl/types.h>

#include <memory>

#include "base/result.h"
#include "tesla/connections.h"

namespace tesla {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A handle taken from the pool for one request; given back reset (its connections, and nothing
// else, kept) when it goes. The pool must outlive it.
class BorrowedHandle {
 public:
  BorrowedHandle(Connections::State& pool, EasyHandle handle)
      : pool_(&pool), handle_(std::move(handle)) {}
  BorrowedHandle(BorrowedHandle&& other) noexcept = default;
  BorrowedHandle& operator=(BorrowedHandle&&) = delete;
  BorrowedHandle(const BorrowedHandle&) = delete;
  BorrowedHandle& operator=(const BorrowedHandle&) = delete;
  ~BorrowedHandle();

  [[nodiscard]] CURL* get() const { return handle_.get(); }
  // After a failure that may leave the handle in a state not worth keeping: closed, not kept.
  void discard() { handle_.reset(); }

 private:
  Connections::State* pool_;
  EasyHandle handle_;
};

// The most recently given back idle handle (its connections are the likeliest to be open), or a
// new one attached to the process's DNS and TLS session caches.
[[nodiscard]] base::Result<BorrowedHandle> borrowHandle(Connections& connections);

// The system's CA certificates, parsed at the first call and kept; owned by `connections` (a
// caller that installs it in an SSL_CTX takes a reference of its own).
[[nodiscard]] base::Result<X509_STORE*> systemCaStore(Connections& connections);

}  // namespace tesla
