package server

import (
	"mime"
	"net/http"
	"net/url"
	"strings"
)

// guard runs before every route. A browser lets any page POST a form or
// text/plain body to any address without asking, and such a request carries
// the page's Origin: refusing a body that is not JSON and a foreign Origin
// keeps web pages the user visits from acting on this service. The client
// sends JSON and no Origin.
func guard(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		if origin := r.Header.Values("Origin"); len(origin) > 0 && !sameOrigin(origin, r) {
			fail(w, http.StatusForbidden, "不接受来自其他网页的请求")
			return
		}
		if r.Method == http.MethodPost && !isJSON(r.Header.Get("Content-Type")) {
			fail(w, http.StatusUnsupportedMediaType, "请求内容类型必须为 application/json")
			return
		}
		next.ServeHTTP(w, r)
	})
}

func isJSON(contentType string) bool {
	mt, _, err := mime.ParseMediaType(contentType)
	return err == nil && mt == "application/json"
}

// sameOrigin accepts an Origin naming this service's own address, the way
// a page served by the service itself would send it. "null" (a sandboxed or
// local file page) is foreign.
func sameOrigin(values []string, r *http.Request) bool {
	if len(values) != 1 {
		return false
	}
	u, err := url.Parse(values[0])
	if err != nil || (u.Scheme != "http" && u.Scheme != "https") || u.Host == "" ||
		u.User != nil || (u.Path != "" && u.Path != "/") || u.RawQuery != "" {
		return false
	}
	return strings.EqualFold(u.Host, r.Host)
}
