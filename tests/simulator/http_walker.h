/*
 * Sends GET, form and multipart requests with httplib, keeps the cookies that responses set and
 * sends them back on later requests. The request methods split the URL into origin and path, use a
 * fresh client for that origin and end in finish(). That step updates the cookie map before it
 * follows a redirect through get(), so a cookie set on one hop is already sent on the next.
 * WalkResponse describes the last hop; its status stays 0 when no HTTP response came back.
 */
#pragma once
// A tiny cookie-keeping HTTP client for walking the simulator's pages without a browser: one
// cookie jar for the host 127.0.0.1 (cookies ignore ports, as in a browser), redirects followed
// by hand across the three origins.

#include <httplib.h>

#include <map>
#include <string>
#include <utility>

namespace velmora::test {

struct WalkResponse {
  int status = 0;
  std::string url;  // the address of the final response
  std::string body;
  std::string location;  // when not following redirects
  httplib::Headers headers;
};

class HttpWalker {
 public:
  WalkResponse get(const std::string& url, bool follow = true) {
    return send("GET", url, {}, {}, follow);
  }
  WalkResponse post_form(const std::string& url, const httplib::Params& form, bool follow = true) {
    return send("POST", url, httplib::detail::params_to_query_str(form),
                "application/x-www-form-urlencoded", follow);
  }
  WalkResponse post_multipart(const std::string& url, const httplib::MultipartFormDataItems& items,
                              bool follow = true) {
    auto [origin, path] = split(url);
    httplib::Client client(origin);
    auto result = client.Post(path.c_str(), cookie_headers(), items);
    return finish(url, result, follow);
  }
  void forget_cookies() { cookies_.clear(); }
  std::size_t cookie_count() const { return cookies_.size(); }

 private:
  static std::pair<std::string, std::string> split(const std::string& url) {
    // The search starts after the scheme's double slash, so the first slash found begins the path.
    // An address without one gets the path "/".
    std::size_t slash = url.find('/', url.find("//") + 2);
    if (slash == std::string::npos) return {url, "/"};
    return {url.substr(0, slash), url.substr(slash)};
  }
  httplib::Headers cookie_headers() const {
    std::string cookie;
    for (const auto& [name, value] : cookies_)
      cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return headers;
  }
  WalkResponse send(const std::string& method, const std::string& url, const std::string& body,
                    const std::string& type, bool follow) {
    auto [origin, path] = split(url);
    httplib::Client client(origin);
    httplib::Result result = method == "GET"
                                 ? client.Get(path.c_str(), cookie_headers())
                                 : client.Post(path.c_str(), cookie_headers(), body, type.c_str());
    return finish(url, result, follow);
  }
  WalkResponse finish(const std::string& url, httplib::Result& result, bool follow) {
    WalkResponse out;
    out.url = url;
    // A failed request has no response to read, so the result keeps status 0 and an empty body.
    if (!result) return out;
    for (const auto& [name, value] : result->headers) {
      if (name != "Set-Cookie") continue;
      std::string pair = value.substr(0, value.find(';'));
      std::size_t eq = pair.find('=');
      std::string cookie_name = pair.substr(0, eq), cookie_value = pair.substr(eq + 1);
      // A cookie with a lifetime of zero is a deletion; storing it instead would keep a signed-out
      // session in the map.
      if (value.find("Max-Age=0") != std::string::npos)
        cookies_.erase(cookie_name);
      else
        cookies_[cookie_name] = cookie_value;
    }
    out.status = result->status;
    out.body = result->body;
    out.headers = result->headers;
    out.location = result->get_header_value("Location");
    if (follow && out.status >= 300 && out.status < 400 && !out.location.empty()) {
      std::string next = out.location;
      // A Location without a scheme is a path on the same origin, so the current origin is put in
      // front.
      if (next.rfind("http", 0) != 0) next = split(url).first + next;
      // A followed redirect becomes a GET without a body, also after a POST.
      return get(next, true);
    }
    return out;
  }

  std::map<std::string, std::string> cookies_;
};

}  // namespace velmora::test
