/*
 * Runs HTTP requests over one libcurl easy handle that is set up once and reused, which lets
 * libcurl keep the connection open between them. The constructor fixes headers, time-out and
 * output target; get and post choose the method and pass on to perform, which collects the reply
 * in body_ and moves it out. Handle and buffer are shared, so a session serves one request at a
 * time.
 */
#include "bench/e2e/http.h"

#include <stdexcept>

namespace bench {

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning fewer bytes than
// were offered would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

HttpSession::HttpSession(std::string base, const std::string& bearer, const std::string& caFile)
    : base_(std::move(base)), handle_(curl_easy_init()) {
  if (!handle_) throw std::runtime_error("curl_easy_init failed");
  // The same header lines as the bot's requests, so both put the same bytes on the wire.
  curl_slist* list = nullptr;
  if (!bearer.empty()) list = curl_slist_append(list, ("Authorization: Bearer " + bearer).c_str());
  list = curl_slist_append(list, "Accept: application/json");
  list = curl_slist_append(list, "Content-Type: application/json");
  list = curl_slist_append(list, "User-Agent: Corvane/0.1.0");
  // A header name without a value removes the header libcurl might add itself, and with it the
  // wait for a "100 Continue" reply.
  list = curl_slist_append(list, "Expect:");
  headers_.reset(list);
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // libcurl keeps only the pointer, so headers_ has to own the list for as long as requests are
  // made.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 30'000L);
  if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
}

HttpSession::~HttpSession() = default;

HttpReply HttpSession::get(const std::string& path) {
  // Switches the handle back from an earlier POST, whose method would otherwise stick.
  curl_easy_setopt(handle_.get(), CURLOPT_HTTPGET, 1L);
  return perform(path);
}

HttpReply HttpSession::post(const std::string& path, const std::string& body) {
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // Must come before COPYPOSTFIELDS, which copies this many bytes at once.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  return perform(path);
}

HttpReply HttpSession::perform(const std::string& path) {
  body_.clear();
  const std::string url = base_ + path;
  curl_easy_setopt(handle_.get(), CURLOPT_URL, url.c_str());
  HttpReply reply;
  if (curl_easy_perform(handle_.get()) != CURLE_OK) return reply;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(body_);
  return reply;
}

}  // namespace bench
