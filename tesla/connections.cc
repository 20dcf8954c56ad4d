#include "tesla/connections.h"

#include <openssl/x509_vfy.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "tesla/curl_transport.h"
#include "tesla/internal/connections.h"

namespace tesla {

namespace {

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StoreHandle = std::unique_ptr<X509_STORE, StoreDeleter>;

}  // namespace

// libcurl 7.88 documents its shared connection cache as unsafe between concurrent threads, so
// connections stay inside their handles (a handle serves one thread at a time) and only the DNS
// and TLS session caches go into the share, which libcurl locks through the callbacks below.
struct Connections::State {
  // Declared first so that it goes last: the handles below are attached to it.
  ShareHandle share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::once_flag shareOnce;
  std::string shareError;

  std::mutex idleMutex;
  std::vector<EasyHandle> idle;  // given back last at the end

  std::once_flag storeOnce;
  StoreHandle store;
  std::string storeError;

  ~State() {
    // The handles first: a share cannot be cleaned up while handles use it.
    idle.clear();
  }
};

namespace {

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto& state = *static_cast<Connections::State*>(user);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) state.locks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
  auto& state = *static_cast<Connections::State*>(user);
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) state.locks[data].unlock();
}

// Makes `slot` once for all threads, after the HTTP library's own set-up: `make` gives the object
// or why there is none, and that failure is every later caller's too.
template <class Handle, class Make>
base::Result<> makeOnce(std::once_flag& once, Handle& slot, std::string& error, Make&& make) {
  std::call_once(once, [&] {
    if (auto init = globalInit(); !init) {
      error = init.error().message;
      return;
    }
    base::Result<Handle> made = make();
    if (!made) {
      error = made.error().message;
      return;
    }
    slot = std::move(*made);
  });
  if (!slot) return base::fail(error);
  return {};
}

base::Result<> setUpShare(Connections::State& state) {
  return makeOnce(
      state.shareOnce, state.share, state.shareError, [&state]() -> base::Result<ShareHandle> {
        ShareHandle share(curl_share_init());
        if (!share) return base::fail("could not create the HTTP library's shared caches");
        CURLSH* s = share.get();
        bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lockShare) == CURLSHE_OK;
        ok = ok && curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlockShare) == CURLSHE_OK;
        ok = ok && curl_share_setopt(s, CURLSHOPT_USERDATA, &state) == CURLSHE_OK;
        ok = ok && curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
        ok = ok && curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok) return base::fail("the HTTP library refused a shared cache");
        return share;
      });
}

// Where libcurl itself would look for the system's CA certificates (its built-in defaults).
void builtInCaPaths(std::string& file, std::string& dir) {
  EasyHandle probe(curl_easy_init());
  if (!probe) return;
  char* value = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
  value = nullptr;
  if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &value) == CURLE_OK && value) dir = value;
}

// The system's CA certificates, loaded where libcurl would look for them.
base::Result<StoreHandle> loadSystemCaStore() {
  StoreHandle store(X509_STORE_new());
  if (!store) return base::fail("out of memory for the CA store");
  std::string file, dir;
  builtInCaPaths(file, dir);
  bool loaded = false;
  if (!file.empty() && X509_STORE_load_file(store.get(), file.c_str()) == 1) loaded = true;
  if (!dir.empty() && X509_STORE_load_path(store.get(), dir.c_str()) == 1) loaded = true;
  if (!loaded && X509_STORE_set_default_paths(store.get()) != 1) {
    return base::fail("could not load the system's CA certificates");
  }
  // As libcurl sets up its own store: trusted certificates first, and an intermediate in the
  // store may anchor a chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

Connections::Connections() : state_(std::make_unique<State>()) {}
Connections::~Connections() = default;

BorrowedHandle::~BorrowedHandle() {
  if (!handle_) return;
  // Options, headers and callbacks go; the open connections, the DNS and session caches stay.
  curl_easy_reset(handle_.get());
  EasyHandle surplus;  // closed after the lock is let go
  std::lock_guard lock(pool_->idleMutex);
  if (pool_->idle.size() < static_cast<std::size_t>(Connections::kMaxIdleHandles)) {
    pool_->idle.push_back(std::move(handle_));
  } else {
    surplus = std::move(handle_);
  }
}

base::Result<BorrowedHandle> borrowHandle(Connections& connections) {
  Connections::State& state = connections.state();
  if (auto share = setUpShare(state); !share) return std::unexpected(share.error());
  {
    std::lock_guard lock(state.idleMutex);
    if (!state.idle.empty()) {
      EasyHandle handle = std::move(state.idle.back());
      state.idle.pop_back();
      return BorrowedHandle(state, std::move(handle));
    }
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) return base::fail("could not create an HTTP handle");
  if (curl_easy_setopt(handle.get(), CURLOPT_SHARE, state.share.get()) != CURLE_OK) {
    return base::fail("the HTTP library refused its shared caches");
  }
  return BorrowedHandle(state, std::move(handle));
}

base::Result<X509_STORE*> systemCaStore(Connections& connections) {
  Connections::State& state = connections.state();
  auto made = makeOnce(state.storeOnce, state.store, state.storeError, loadSystemCaStore);
  if (!made) return std::unexpected(made.error());
  return state.store.get();
}

}  // namespace tesla
