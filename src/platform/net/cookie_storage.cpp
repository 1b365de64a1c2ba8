#include "platform/net/cookie_storage.h"

#include <algorithm>

namespace platform {
namespace {

bool sameCookie(const HTTPCookie& a, const HTTPCookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path && a.hostOnly == b.hostOnly;
}

}  // namespace

CookieStorage::CookieStorage() : CookieStorage([] { return Date::now(); }) {}

CookieStorage::CookieStorage(DateSource now) : now_(std::move(now)) {}

void CookieStorage::dropExpiredLocked(Date now) {
  std::erase_if(entries_, [&](const Entry& e) { return e.cookie.isExpired(now); });
}

std::vector<HTTPCookie> CookieStorage::cookies() {
  Date now = now_();
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  std::vector<HTTPCookie> out;
  for (const auto& e : entries_) out.push_back(e.cookie);
  return out;
}

std::vector<HTTPCookie> CookieStorage::cookiesForURL(const URL& url) {
  Date now = now_();
  std::vector<const Entry*> matching;
  std::lock_guard lock(mutex_);
  dropExpiredLocked(now);
  for (const auto& e : entries_) {
    if (e.cookie.matches(url)) matching.push_back(&e);
  }
  std::stable_sort(matching.begin(), matching.end(), [](const Entry* a, const Entry* b) {
    if (a->cookie.path.size() != b->cookie.path.size()) {
      return a->cookie.path.size() > b->cookie.path.size();
    }
    if (a->cookie.creationDate != b->cookie.creationDate) {
      return a->cookie.creationDate < b->cookie.creationDate;
    }
    return a->sequence < b->sequence;
  });
  std::vector<HTTPCookie> out;
  for (const Entry* e : matching) out.push_back(e->cookie);
  return out;
}

std::string CookieStorage::cookieHeaderForURL(const URL& url) {
  return HTTPCookie::requestHeaderValue(cookiesForURL(url));
}

void CookieStorage::setCookieLocked(const HTTPCookie& cookie, Date now) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return sameCookie(e.cookie, cookie); });
  if (cookie.isExpired(now)) {
    if (it != entries_.end()) entries_.erase(it);
    return;
  }
  if (it != entries_.end()) {
    Date created = it->cookie.creationDate;
    it->cookie = cookie;
    it->cookie.creationDate = created;
    return;
  }
  entries_.push_back(Entry{cookie, nextSequence_++});
}

void CookieStorage::setCookie(const HTTPCookie& cookie) {
  Date now = now_();
  std::lock_guard lock(mutex_);
  setCookieLocked(cookie, now);
}

void CookieStorage::setCookies(const std::vector<HTTPCookie>& cookies, const URL& forURL) {
  Date now = now_();
  const std::string& host = forURL.host();
  std::lock_guard lock(mutex_);
  for (const auto& cookie : cookies) {
    if (host.empty() || cookie.name.empty()) continue;
    bool allowed = cookie.hostOnly ? cookie.domain == host
                                   : cookie.domain.find('.') != std::string::npos &&
                                         cookieDomainMatches(host, cookie.domain);
    if (!allowed) continue;
    setCookieLocked(cookie, now);
  }
}

void CookieStorage::deleteCookie(const HTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return sameCookie(e.cookie, cookie); });
}

void CookieStorage::removeAllCookies() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

CookieStorage& sharedHTTPCookieStorage() {
  // Never destroyed, so threads still running at exit may use it.
  static CookieStorage* storage = new CookieStorage();
  return *storage;
}

}  // namespace platform
