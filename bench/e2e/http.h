#pragma once
// Plain HTTP requests through libcurl: the floor's owner-API requests (one handle per command,
// its connection kept between the command's requests, as the bot's client does) and the Tesla
// simulator's control calls.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace bench {

struct HttpReply {
  long status = 0;  // 0 when the request failed
  std::string body;
};

class HttpSession {
 public:
  // `bearer` empty: no Authorization header (the simulator's control interface needs none).
  // `caFile`: the only CA trusted for HTTPS (the Tesla simulator's own); empty for plain HTTP.
  HttpSession(std::string base, const std::string& bearer = "", const std::string& caFile = "");
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  HttpReply get(const std::string& path);
  HttpReply post(const std::string& path, const std::string& body = "");

 private:
  HttpReply perform(const std::string& path);

  struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
  };
  struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::string base_;
  std::unique_ptr<CURL, EasyDeleter> handle_;
  std::unique_ptr<curl_slist, ListDeleter> headers_;
  std::string body_;
};

}  // namespace bench
