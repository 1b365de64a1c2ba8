/*
 * Keeps the cookie jar as a vector of entries behind one mutex. Every public call reads the date
 * source before taking the lock, then works under it. Each read first drops expired entries, so a
 * later step never sees them. Each entry holds two counters: a sequence fixed when it is first
 * stored, which breaks ties in the send order, and a lastUsed count that moves on each store or
 * send and drives eviction. setCookies filters cookies against the URL they came from, then hands
 * the rest to setCookieLocked, which replaces, deletes or appends and then enforces the two
 * bounds.
 */
#include "platform/net/cookie_storage.h"

#include <libpsl.h>

#include <algorithm>

namespace platform {
namespace {

// Debian's public suffix list: the newer of the library's own copy and the system's file.
const psl_ctx_t* publicSuffixes() {
  // The lambda runs once, on first call, and C++ static initialisation makes that safe across
  // threads.
  static const psl_ctx_t* context = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    // When no list file can be loaded, the list built into the library is used; if that is null
    // too, isPublicSuffix treats nothing as a suffix.
    return latest ? latest : psl_builtin();
  }();
  return context;
}

// A domain cookie for a public suffix ("co.uk", "github.io") would reach every site under
// it. One set by that very host is its own (RFC 6265 5.3, step 5).
bool isPublicSuffix(const std::string& domain) {
  const psl_ctx_t* list = publicSuffixes();
  // PSL_TYPE_NO_STAR_RULE leaves out libpsl's implicit "*" rule, so a single unlisted label is not
  // counted as a suffix on that rule alone.
  return list && psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE);
}

// The identity of a stored cookie; value, expiry and the other attributes do not count, so a
// cookie differing only in them replaces the stored one.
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
  // The date is read before locking, so a date source never runs while the mutex is held.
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
  for (auto& e : entries_) {
    if (!e.cookie.matches(url)) continue;
    // Sending counts as use, so cookies that are read often outlive cookies that were only stored.
    e.lastUsed = nextUse_++;
    matching.push_back(&e);
  }
  // The sort works on pointers into entries_, which stay valid only while the lock is held.
  // Example: paths "/a/b" (4 characters) come before "/a" (2) and "/". Two "/" cookies go by
  // creation date, then by sequence.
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
  // An expired cookie deletes the stored match if there is one; if there is no match, nothing is
  // stored.
  if (cookie.isExpired(now)) {
    if (it != entries_.end()) entries_.erase(it);
    return;
  }
  if (it != entries_.end()) {
    // The old creation date and the entry's sequence stay, so a replaced cookie keeps its place in
    // the header.
    Date created = it->cookie.creationDate;
    it->cookie = cookie;
    it->cookie.creationDate = created;
    it->lastUsed = nextUse_++;
    return;
  }
  entries_.push_back(Entry{cookie, nextSequence_++, nextUse_++});
  // Past a bound, the least recently used cookie goes: of the new one's domain first,
  // then of the whole jar.
  const auto leastRecentlyUsed = [](const Entry& a, const Entry& b) {
    return a.lastUsed < b.lastUsed;
  };
  const auto ofDomain = [&](const Entry& e) { return e.cookie.domain == cookie.domain; };
  // Only the new cookie's domain is counted. The new entry has the highest lastUsed, so it never
  // goes; an older one of its domain does, for example the 51st cookie evicts the least recently
  // used of the other 50.
  if (std::size_t(std::count_if(entries_.begin(), entries_.end(), ofDomain)) > kMaxCookiesPerDomain) {
    auto oldest = entries_.end();
    for (auto e = entries_.begin(); e != entries_.end(); ++e) {
      if (ofDomain(*e) && (oldest == entries_.end() || leastRecentlyUsed(*e, *oldest))) oldest = e;
    }
    entries_.erase(oldest);
  }
  // Checked after the per-domain step, so a store that already evicted for its domain does not
  // also evict jar-wide.
  if (entries_.size() > kMaxCookies) {
    entries_.erase(std::min_element(entries_.begin(), entries_.end(), leastRecentlyUsed));
  }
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
    // A URL with no host, a nameless cookie, or one the URL may not set (for example a Secure
    // cookie over plain http) is skipped without stopping the rest.
    if (host.empty() || cookie.name.empty() || !cookie.mayComeFrom(forURL)) continue;
    // A host-only cookie needs an exact host match. A domain cookie needs a dot in its domain and
    // a domain match, so "Domain=com" is refused.
    bool allowed = cookie.hostOnly ? cookie.domain == host
                                   : cookie.domain.find('.') != std::string::npos &&
                                         cookieDomainMatches(host, cookie.domain);
    if (!allowed) continue;
    if (!cookie.hostOnly && isPublicSuffix(cookie.domain)) {
      // Example: "Domain=github.io" from me.github.io is dropped; from github.io itself it is
      // kept, made host-only, so it reaches no other host.
      if (cookie.domain != host) continue;
      HTTPCookie own = cookie;
      own.hostOnly = true;
      setCookieLocked(own, now);
      continue;
    }
    setCookieLocked(cookie, now);
  }
}

void CookieStorage::deleteCookie(const HTTPCookie& cookie) {
  std::lock_guard lock(mutex_);
  // Removes by the same key setCookieLocked replaces by, so at most one stored entry matches.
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
