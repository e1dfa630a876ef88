// Package server is the reference account service: accounts, guests,
// sessions, node lists, release announcements and the session websocket.
package server

import (
	"bytes"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"log"
	"net"
	"net/http"
	"net/mail"
	"net/url"
	"regexp"
	"strings"
	"time"
	"unicode"
)

// Config holds the service's rules that the operator may set.
type Config struct {
	TrialPlan string      // plan name of a new account or guest
	TrialDays int         // trial length; 0 means no end
	Log       *log.Logger // request and event log; nil discards
	Now       func() time.Time
	// Failed sign-ins allowed per account and address within LoginWindow.
	LoginFailures int
	LoginWindow   time.Duration
}

const (
	maxBodyBytes = 64 << 10
	guestName    = "游客"
)

// Server is the HTTP handler of the service.
type Server struct {
	cfg      Config
	store    *Store
	nodes    *NodeSource
	releases *Releases
	limiter  *loginLimiter
	hub      *hub
	mux      *http.ServeMux
}

// New builds the service on an open store. nodes and releases may be nil.
func New(store *Store, nodes *NodeSource, releases *Releases, cfg Config) *Server {
	if cfg.Now == nil {
		cfg.Now = time.Now
	}
	if cfg.Log == nil {
		cfg.Log = log.New(discard{}, "", 0)
	}
	if cfg.TrialPlan == "" {
		cfg.TrialPlan = "试用套餐"
	}
	if cfg.LoginFailures <= 0 {
		cfg.LoginFailures = 5
	}
	if cfg.LoginWindow <= 0 {
		cfg.LoginWindow = 15 * time.Minute
	}
	if nodes == nil {
		nodes = &NodeSource{}
	}
	s := &Server{cfg: cfg, store: store, nodes: nodes, releases: releases,
		limiter: newLoginLimiter(cfg.LoginFailures, cfg.LoginWindow), hub: newHub()}
	mux := http.NewServeMux()
	mux.HandleFunc("/api/auth/register", s.post(s.handleRegister))
	mux.HandleFunc("/api/auth/login", s.post(s.handleLogin))
	mux.HandleFunc("/api/auth/guest", s.post(s.handleGuest))
	mux.HandleFunc("/api/auth/validate", s.post(s.handleValidate))
	mux.HandleFunc("/api/subscribe", s.post(s.handleSubscribe))
	mux.HandleFunc("/api/app/version", s.get(s.handleVersion))
	mux.HandleFunc("/api/app/download/", s.get(s.handleDownload))
	mux.HandleFunc("/api/ws/session", s.handleSession)
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		fail(w, http.StatusNotFound, "接口不存在")
	})
	s.mux = mux
	return s
}

// Close ends every open session websocket.
func (s *Server) Close() { s.hub.closeAll() }

func (s *Server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	start := s.cfg.Now()
	rec := &statusRecorder{ResponseWriter: w, status: http.StatusOK}
	defer func() {
		if p := recover(); p != nil {
			s.cfg.Log.Printf("panic in %s %s: %v", r.Method, r.URL.Path, p)
			if !rec.wrote {
				fail(rec, http.StatusInternalServerError, "服务器内部错误")
			}
		}
		// Only the path: the websocket's query carries the token.
		s.cfg.Log.Printf("%s %s %d %s %s", r.Method, r.URL.Path, rec.status,
			s.cfg.Now().Sub(start).Round(time.Millisecond), clientAddr(r))
	}()
	s.mux.ServeHTTP(rec, r)
}

func (s *Server) post(h http.HandlerFunc) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodPost {
			w.Header().Set("Allow", http.MethodPost)
			fail(w, http.StatusMethodNotAllowed, "不支持的请求方法")
			return
		}
		h(w, r)
	}
}

func (s *Server) get(h http.HandlerFunc) http.HandlerFunc {
	return func(w http.ResponseWriter, r *http.Request) {
		if r.Method != http.MethodGet && r.Method != http.MethodHead {
			w.Header().Set("Allow", "GET, HEAD")
			fail(w, http.StatusMethodNotAllowed, "不支持的请求方法")
			return
		}
		h(w, r)
	}
}

// ---- replies ----

type userReply struct {
	Name  string `json:"name"`
	Email string `json:"email"`
}

type planReply struct {
	Name       string `json:"name"`
	ExpireTime int64  `json:"expire_time"`
}

type accountReply struct {
	Success bool      `json:"success"`
	Message string    `json:"message"`
	Token   string    `json:"token,omitempty"`
	Name    string    `json:"name"`
	Email   string    `json:"email"`
	Guest   bool      `json:"guest"`
	User    userReply `json:"user"`
	Plan    planReply `json:"plan"`
}

func accountOf(u User, token, message string) accountReply {
	return accountReply{Success: true, Message: message, Token: token, Name: u.Name, Email: u.Email,
		Guest: u.Guest, User: userReply{Name: u.Name, Email: u.Email},
		Plan: planReply{Name: u.PlanName, ExpireTime: u.PlanExpire}}
}

func writeJSON(w http.ResponseWriter, status int, v any) {
	body, err := json.Marshal(v)
	if err != nil {
		status, body = http.StatusInternalServerError, []byte(`{"success":false,"message":"服务器内部错误"}`)
	}
	w.Header().Set("Content-Type", "application/json; charset=utf-8")
	w.Header().Set("Cache-Control", "no-store")
	w.WriteHeader(status)
	w.Write(body)
}

func fail(w http.ResponseWriter, status int, message string) {
	writeJSON(w, status, map[string]any{"success": false, "message": message})
}

// ---- request bodies ----

type authBody struct {
	Account  string `json:"account"`
	Password string `json:"password"`
	Email    string `json:"email"`
	DeviceID string `json:"device_id"`
}

// readBody decodes a JSON object into dst. An empty body counts as {} for
// the endpoints that need nothing but the token. On failure the reply has
// been written.
func readBody(w http.ResponseWriter, r *http.Request, dst any, emptyOK bool) bool {
	data, err := readLimited(w, r)
	if err != nil {
		var tooBig *http.MaxBytesError
		if errors.As(err, &tooBig) {
			fail(w, http.StatusRequestEntityTooLarge, "请求内容过大")
		} else {
			fail(w, http.StatusBadRequest, "请求读取失败")
		}
		return false
	}
	data = bytes.TrimSpace(data)
	if len(data) == 0 && emptyOK {
		return true
	}
	if len(data) == 0 || data[0] != '{' {
		fail(w, http.StatusBadRequest, "请求格式错误：需要 JSON 对象")
		return false
	}
	if err := json.Unmarshal(data, dst); err != nil {
		fail(w, http.StatusBadRequest, "请求格式错误")
		return false
	}
	return true
}

func readLimited(w http.ResponseWriter, r *http.Request) ([]byte, error) {
	var buf bytes.Buffer
	_, err := buf.ReadFrom(http.MaxBytesReader(w, r.Body, maxBodyBytes))
	return buf.Bytes(), err
}

var deviceIDPattern = regexp.MustCompile(`^[0-9a-f]{32}$`)

func deviceOK(id string, required bool) bool {
	if id == "" {
		return !required
	}
	return deviceIDPattern.MatchString(id)
}

func accountRuleOK(a string) bool {
	n := len([]rune(a))
	if n < 3 || n > 64 {
		return false
	}
	for _, r := range a {
		if unicode.IsSpace(r) || unicode.IsControl(r) {
			return false
		}
	}
	return true
}

func emailRuleOK(e string) bool {
	if len(e) > 254 {
		return false
	}
	addr, err := mail.ParseAddress(e)
	return err == nil && addr.Address == e && addr.Name == "" && strings.Contains(e[strings.LastIndex(e, "@"):], ".")
}

// ---- accounts ----

func (s *Server) trialExpiry(now time.Time) int64 {
	if s.cfg.TrialDays <= 0 {
		return 0
	}
	return now.Add(time.Duration(s.cfg.TrialDays) * 24 * time.Hour).Unix()
}

func (s *Server) planCurrent(u User) bool {
	return u.PlanExpire <= 0 || u.PlanExpire > s.cfg.Now().Unix()
}

func (s *Server) handleRegister(w http.ResponseWriter, r *http.Request) {
	var b authBody
	if !readBody(w, r, &b, false) {
		return
	}
	account, email := strings.TrimSpace(b.Account), strings.TrimSpace(b.Email)
	switch {
	case account == "" || b.Password == "":
		fail(w, http.StatusBadRequest, "请输入账号和密码")
		return
	case !accountRuleOK(account):
		fail(w, http.StatusBadRequest, "账号需为 3 到 64 个字符，且不能包含空白")
		return
	case !passwordRuleOK(b.Password) || len(b.Password) > 256:
		fail(w, http.StatusBadRequest, "密码至少 8 位，需同时包含字母和数字")
		return
	case email != "" && !emailRuleOK(email):
		fail(w, http.StatusBadRequest, "邮箱格式不正确")
		return
	case !deviceOK(b.DeviceID, false):
		fail(w, http.StatusBadRequest, "设备标识无效")
		return
	}
	hash, err := hashPassword(b.Password)
	if err != nil {
		s.internal(w, "hash", err)
		return
	}
	now := s.cfg.Now()
	_, err = s.store.CreateAccount(r.Context(), account, email, hash, s.cfg.TrialPlan, s.trialExpiry(now), now.Unix())
	if errors.Is(err, errDuplicate) {
		fail(w, http.StatusConflict, "该账号或邮箱已被注册")
		return
	}
	if err != nil {
		s.internal(w, "register", err)
		return
	}
	writeJSON(w, http.StatusOK, map[string]any{"success": true, "message": "注册成功"})
}

func (s *Server) handleLogin(w http.ResponseWriter, r *http.Request) {
	var b authBody
	if !readBody(w, r, &b, false) {
		return
	}
	account := strings.TrimSpace(b.Account)
	if account == "" || b.Password == "" {
		fail(w, http.StatusBadRequest, "请输入账号和密码")
		return
	}
	if !deviceOK(b.DeviceID, false) {
		fail(w, http.StatusBadRequest, "设备标识无效")
		return
	}
	key := limiterKey(account, clientAddr(r))
	if blocked, wait := s.limiter.blocked(key, s.cfg.Now()); blocked {
		minutes := int((wait + time.Minute - 1) / time.Minute)
		w.Header().Set("Retry-After", fmt.Sprint(int(wait.Seconds())+1))
		fail(w, http.StatusTooManyRequests, fmt.Sprintf("登录失败次数过多，请 %d 分钟后再试", max(minutes, 1)))
		return
	}
	u, hash, err := s.store.FindLogin(r.Context(), account)
	if err != nil && !errors.Is(err, errNotFound) {
		s.internal(w, "login lookup", err)
		return
	}
	if errors.Is(err, errNotFound) {
		hash = dummyHash
	}
	ok, verr := verifyPassword(b.Password, hash)
	if verr != nil {
		s.cfg.Log.Printf("account %d has an unreadable password hash", u.ID)
	}
	if err != nil || !ok {
		s.limiter.fail(key, s.cfg.Now())
		fail(w, http.StatusUnauthorized, "账号或密码错误")
		return
	}
	s.limiter.succeed(key)
	token, err := s.startSession(r.Context(), u, b.DeviceID)
	if err != nil {
		s.internal(w, "login session", err)
		return
	}
	writeJSON(w, http.StatusOK, accountOf(u, token, "登录成功"))
}

func (s *Server) handleGuest(w http.ResponseWriter, r *http.Request) {
	var b authBody
	if !readBody(w, r, &b, false) {
		return
	}
	if !deviceOK(b.DeviceID, true) {
		fail(w, http.StatusBadRequest, "设备标识无效")
		return
	}
	now := s.cfg.Now()
	u, err := s.store.GuestForDevice(r.Context(), b.DeviceID, guestName, s.cfg.TrialPlan, s.trialExpiry(now), now.Unix())
	if err != nil {
		s.internal(w, "guest", err)
		return
	}
	token, err := s.startSession(r.Context(), u, b.DeviceID)
	if err != nil {
		s.internal(w, "guest session", err)
		return
	}
	writeJSON(w, http.StatusOK, accountOf(u, token, "已进入游客体验"))
}

// kickReason is what an older session is told when the account signs in
// again elsewhere.
const kickReason = "您的账号已在其他设备登录，请重新登录"

// startSession issues a token. For an account every older session is
// revoked and its websocket told; a guest's sessions live side by side.
func (s *Server) startSession(ctx context.Context, u User, deviceID string) (string, error) {
	token, err := newToken()
	if err != nil {
		return "", err
	}
	revoked, err := s.store.StartSession(ctx, u.ID, deviceID, tokenHash(token), s.cfg.Now().Unix(), !u.Guest)
	if err != nil {
		return "", err
	}
	s.hub.kick(revoked, kickReason)
	return token, nil
}

// authorise resolves the bearer token; on failure the reply is written.
func (s *Server) authorise(w http.ResponseWriter, r *http.Request) (User, bool) {
	token := bearerToken(r)
	if token == "" {
		fail(w, http.StatusUnauthorized, "请先登录")
		return User{}, false
	}
	u, revoked, err := s.store.SessionUser(r.Context(), tokenHash(token))
	switch {
	case errors.Is(err, errNotFound):
		fail(w, http.StatusUnauthorized, "登录已失效，请重新登录")
		return User{}, false
	case err != nil:
		s.internal(w, "session lookup", err)
		return User{}, false
	case revoked:
		fail(w, http.StatusUnauthorized, kickReason)
		return User{}, false
	}
	return u, true
}

// currentUser answers a signed-in request (bearer token, device body) of a user
// whose plan has not ended; on failure the reply is written, 403 with expired.
func (s *Server) currentUser(w http.ResponseWriter, r *http.Request, expired string) (User, bool) {
	u, ok := s.authorise(w, r)
	if !ok {
		return User{}, false
	}
	var b authBody
	if !readBody(w, r, &b, true) {
		return User{}, false
	}
	if !s.planCurrent(u) {
		fail(w, http.StatusForbidden, expired)
		return User{}, false
	}
	return u, true
}

func (s *Server) handleValidate(w http.ResponseWriter, r *http.Request) {
	u, ok := s.currentUser(w, r, "套餐已到期，请续费后使用")
	if !ok {
		return
	}
	writeJSON(w, http.StatusOK, accountOf(u, "", ""))
}

func (s *Server) handleSubscribe(w http.ResponseWriter, r *http.Request) {
	u, ok := s.currentUser(w, r, "订阅已到期或无权限")
	if !ok {
		return
	}
	writeJSON(w, http.StatusOK, map[string]any{
		"success": true,
		"nodes":   s.nodes.Nodes(),
		"plan":    planReply{Name: u.PlanName, ExpireTime: u.PlanExpire},
	})
}

// ---- releases ----

func (s *Server) handleVersion(w http.ResponseWriter, r *http.Request) {
	channel := r.URL.Query().Get("channel")
	if channel == "" {
		channel = "release"
	}
	if !knownChannel(channel) {
		fail(w, http.StatusBadRequest, "未知的发布渠道")
		return
	}
	rel, ok := s.releases.Current(channel)
	if !ok {
		// An empty version is what the client reads as "nothing to update".
		writeJSON(w, http.StatusOK, map[string]any{"success": true, "message": "暂无可用更新",
			"version": "", "notes": "", "url": "", "sha256": ""})
		return
	}
	writeJSON(w, http.StatusOK, map[string]any{
		"success": true,
		"version": rel.Version,
		"notes":   rel.Notes,
		"url":     downloadPath(rel),
		"sha256":  rel.SHA256,
		"size":    rel.Size,
	})
}

func downloadPath(rel Release) string {
	return "/api/app/download/" + rel.Channel + "/" + url.PathEscape(rel.File)
}

func (s *Server) handleDownload(w http.ResponseWriter, r *http.Request) {
	rest := strings.TrimPrefix(r.URL.Path, "/api/app/download/")
	channel, file, found := strings.Cut(rest, "/")
	if !found || !knownChannel(channel) {
		fail(w, http.StatusNotFound, "安装包不存在")
		return
	}
	rel, ok := s.releases.Current(channel)
	// Only the announced file is served, whatever the path asks for.
	if !ok || file != rel.File {
		fail(w, http.StatusNotFound, "安装包不存在")
		return
	}
	f, err := openRegular(rel.Path)
	if err != nil {
		fail(w, http.StatusNotFound, "安装包不存在")
		return
	}
	defer f.Close()
	fi, err := f.Stat()
	if err != nil {
		s.internal(w, "download stat", err)
		return
	}
	w.Header().Set("Content-Type", "application/octet-stream")
	w.Header().Set("Content-Disposition", fmt.Sprintf("attachment; filename*=UTF-8''%s", url.PathEscape(rel.File)))
	http.ServeContent(w, r, "", fi.ModTime(), f)
}

// ---- helpers ----

func (s *Server) internal(w http.ResponseWriter, what string, err error) {
	s.cfg.Log.Printf("%s: %v", what, err)
	fail(w, http.StatusInternalServerError, "服务器内部错误")
}

func clientAddr(r *http.Request) string {
	host, _, err := net.SplitHostPort(r.RemoteAddr)
	if err != nil {
		return r.RemoteAddr
	}
	return host
}

type discard struct{}

func (discard) Write(p []byte) (int, error) { return len(p), nil }
