// Package server is the reference account service: accounts, guests,
// sessions, node lists, release announcements and the session websocket.
package server

import (
	"bytes"
	"context"
	"crypto/ed25519"
	"encoding/json"
	"errors"
	"fmt"
	"log"
	"net"
	"net/http"
	"net/mail"
	"net/url"
	"regexp"
	"runtime"
	"strings"
	"time"
	"unicode"
)

// Config holds the service's rules that the operator may set. Zero values
// take the defaults New fills in.
type Config struct {
	TrialPlan string      // plan name of a new account or guest
	TrialDays int         // trial length; 0 means no end
	Log       *log.Logger // request and event log; nil discards
	Now       func() time.Time
	// Failed sign-ins allowed per account and address, and per address
	// across accounts, within LoginWindow.
	LoginFailures   int
	AddressFailures int
	LoginWindow     time.Duration
	// New guest accounts allowed per address within an hour.
	GuestsPerHour int
	// A token lives this long after its last validation.
	TokenLifetime time.Duration
	// Password hashes at once, how many more may wait, and for how long.
	HashWorkers int
	HashQueue   int
	HashWait    time.Duration
	// Session websockets per token and in all; pings this often, and a
	// socket whose pong does not come within PingTimeout is closed.
	SocketsPerToken int
	MaxSockets      int
	PingInterval    time.Duration
	PingTimeout     time.Duration
	// Signs release announcements; without it they go out unsigned.
	ReleaseKey      ed25519.PrivateKey
	ReleaseValidity time.Duration
	// The operator's plan list (JSON); empty lists no plans.
	PlansFile string
	// Support messages one user may leave per hour.
	MessagesPerHour int
}

// DefaultTokenLifetime is how long a token lives without a validation.
const DefaultTokenLifetime = 30 * 24 * time.Hour

const (
	maxBodyBytes = 64 << 10
	guestName    = "游客"
	// A validation renews its token at most this often, so the minute
	// timer of every client does not turn into a write each.
	renewEvery = time.Hour
)

// Server is the HTTP handler of the service.
type Server struct {
	cfg       Config
	store     *Store
	nodes     *NodeSource
	releases  *Releases
	loginPair *windowLimiter // account and address
	loginAddr *windowLimiter // address, any account
	guests    *windowLimiter
	messages  *windowLimiter // support messages per user
	hashes    *hashPool
	hub       *hub
	handler   http.Handler
}

func (c *Config) defaults() {
	if c.Now == nil {
		c.Now = time.Now
	}
	if c.Log == nil {
		c.Log = log.New(discard{}, "", 0)
	}
	if c.TrialPlan == "" {
		c.TrialPlan = "试用套餐"
	}
	setDefault(&c.LoginFailures, 5)
	setDefault(&c.AddressFailures, 20)
	setDefault(&c.LoginWindow, 15*time.Minute)
	setDefault(&c.GuestsPerHour, 10)
	setDefault(&c.TokenLifetime, DefaultTokenLifetime)
	// Each hash holds argonMemoryKiB: a handful at once keeps the service
	// small while every core stays busy.
	setDefault(&c.HashWorkers, min(max(runtime.NumCPU(), 2), 4))
	setDefault(&c.HashQueue, 32*c.HashWorkers)
	setDefault(&c.HashWait, 5*time.Second)
	setDefault(&c.SocketsPerToken, 3)
	setDefault(&c.MaxSockets, 4096)
	setDefault(&c.PingInterval, 30*time.Second)
	setDefault(&c.PingTimeout, 10*time.Second)
	setDefault(&c.ReleaseValidity, 7*24*time.Hour)
	setDefault(&c.MessagesPerHour, messagesPerHour)
}

func setDefault[T int | time.Duration](v *T, d T) {
	if *v <= 0 {
		*v = d
	}
}

// New builds the service on an open store. nodes and releases may be nil.
func New(store *Store, nodes *NodeSource, releases *Releases, cfg Config) *Server {
	cfg.defaults()
	if nodes == nil {
		nodes = &NodeSource{}
	}
	s := &Server{cfg: cfg, store: store, nodes: nodes, releases: releases,
		loginPair: newWindowLimiter(cfg.LoginFailures, cfg.LoginWindow),
		loginAddr: newWindowLimiter(cfg.AddressFailures, cfg.LoginWindow),
		guests:    newWindowLimiter(cfg.GuestsPerHour, time.Hour),
		messages:  newWindowLimiter(cfg.MessagesPerHour, messageWindow),
		hashes:    newHashPool(cfg.HashWorkers, cfg.HashQueue, cfg.HashWait),
		hub:       newHub(cfg.SocketsPerToken, cfg.MaxSockets)}
	mux := http.NewServeMux()
	mux.HandleFunc("/api/auth/register", s.post(s.handleRegister))
	mux.HandleFunc("/api/auth/login", s.post(s.handleLogin))
	mux.HandleFunc("/api/auth/guest", s.post(s.handleGuest))
	mux.HandleFunc("/api/auth/validate", s.post(s.handleValidate))
	mux.HandleFunc("/api/auth/logout", s.post(s.handleLogout))
	mux.HandleFunc("/api/subscribe", s.post(s.handleSubscribe))
	mux.HandleFunc("/api/app/version", s.get(s.handleVersion))
	mux.HandleFunc("/api/app/download/", s.get(s.handleDownload))
	mux.HandleFunc("/api/ws/session", s.handleSession)
	mux.HandleFunc("/api/messages", s.handleMessages)
	mux.HandleFunc("/api/plans", s.get(s.handlePlans))
	mux.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		fail(w, http.StatusNotFound, "接口不存在")
	})
	// Every route, present and future, passes the same checks first.
	s.handler = guard(mux)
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
	s.handler.ServeHTTP(rec, r)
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
	var hash string
	var herr error
	if err := s.hashes.do(r.Context(), func() { hash, herr = hashPassword(b.Password) }); err != nil {
		s.busy(w)
		return
	}
	if herr != nil {
		s.internal(w, "hash", herr)
		return
	}
	now := s.cfg.Now()
	_, err := s.store.CreateAccount(r.Context(), account, email, hash, s.cfg.TrialPlan, s.trialExpiry(now), now.Unix())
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
	u, hash, err := s.store.FindLogin(r.Context(), account)
	if err != nil && !errors.Is(err, errNotFound) {
		s.internal(w, "login lookup", err)
		return
	}
	found := err == nil
	// Count against the account, whichever of its names was typed; an
	// unknown name is counted as typed, so it is limited too.
	who := "name:" + strings.ToLower(account)
	if found {
		who = fmt.Sprintf("id:%d", u.ID)
	}
	addr := clientAddr(r)
	pair := who + "\x00" + addr
	// The slots are taken before the hash, so parallel guesses cannot all be
	// checked before the first failure is counted.
	held, wait, inFlight := takeAll(s.cfg.Now(),
		heldSlot{s.loginPair, pair}, heldSlot{s.loginAddr, addr})
	if !held.taken {
		if inFlight {
			// Full only with checks still running: soon there is room again.
			w.Header().Set("Retry-After", "1")
			fail(w, http.StatusTooManyRequests, "登录请求过于频繁，请稍后再试")
			return
		}
		minutes := int((wait + time.Minute - 1) / time.Minute)
		w.Header().Set("Retry-After", fmt.Sprint(int(wait.Seconds())+1))
		fail(w, http.StatusTooManyRequests, fmt.Sprintf("登录失败次数过多，请 %d 分钟后再试", max(minutes, 1)))
		return
	}
	// Only a checked wrong password counts; anything else gives the slots back.
	wrong := false
	defer func() {
		if wrong {
			held.keep()
		} else {
			held.giveBack()
		}
	}()
	if !found {
		hash = dummyHash
	}
	var ok bool
	var verr error
	if err := s.hashes.do(r.Context(), func() { ok, verr = verifyPassword(b.Password, hash) }); err != nil {
		s.busy(w)
		return
	}
	if verr != nil {
		s.cfg.Log.Printf("account %d has an unreadable password hash", u.ID)
	}
	if !found || !ok {
		wrong = true
		fail(w, http.StatusUnauthorized, "账号或密码错误")
		return
	}
	s.loginPair.clear(pair)
	token, err := s.startSession(r.Context(), u, b.DeviceID)
	if err != nil {
		s.internal(w, "login session", err)
		return
	}
	writeJSON(w, http.StatusOK, accountOf(u, token, "登录成功"))
}

// busy answers a request the password queue has no room or time for.
func (s *Server) busy(w http.ResponseWriter) {
	w.Header().Set("Retry-After", "5")
	fail(w, http.StatusServiceUnavailable, "服务器繁忙，请稍后再试")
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
	u, err := s.store.GuestOfDevice(r.Context(), b.DeviceID)
	if errors.Is(err, errNotFound) {
		// Only a new guest counts: a device coming back is not limited.
		addr := clientAddr(r)
		now := s.cfg.Now()
		held, wait, _ := takeAll(now, heldSlot{s.guests, addr})
		if !held.taken {
			w.Header().Set("Retry-After", fmt.Sprint(int(wait.Seconds())+1))
			fail(w, http.StatusTooManyRequests, "创建游客账号过于频繁，请稍后再试")
			return
		}
		var created bool
		u, created, err = s.store.GuestForDevice(r.Context(), b.DeviceID, guestName, s.cfg.TrialPlan, s.trialExpiry(now), now.Unix())
		if created {
			held.keep()
		} else {
			held.giveBack()
		}
	}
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
	now := s.cfg.Now()
	revoked, err := s.store.StartSession(ctx, u.ID, deviceID, tokenHash(token), now.Unix(),
		now.Add(s.cfg.TokenLifetime).Unix(), !u.Guest)
	if err != nil {
		return "", err
	}
	s.hub.kick(revoked, kickReason)
	return token, nil
}

// authorise resolves the bearer token; on failure the reply is written.
func (s *Server) authorise(w http.ResponseWriter, r *http.Request) (Session, string, bool) {
	token := bearerToken(r)
	if token == "" {
		fail(w, http.StatusUnauthorized, "请先登录")
		return Session{}, "", false
	}
	hash := tokenHash(token)
	ses, err := s.store.SessionUser(r.Context(), hash, s.cfg.Now().Unix())
	switch {
	case errors.Is(err, errNotFound):
		fail(w, http.StatusUnauthorized, "登录已失效，请重新登录")
		return Session{}, "", false
	case err != nil:
		s.internal(w, "session lookup", err)
		return Session{}, "", false
	case ses.State == SessionKicked:
		fail(w, http.StatusUnauthorized, kickReason)
		return Session{}, "", false
	case ses.State == SessionEnded:
		fail(w, http.StatusUnauthorized, "登录已失效，请重新登录")
		return Session{}, "", false
	}
	return ses, hash, true
}

// currentUser answers a signed-in request (bearer token, device body) of a user
// whose plan has not ended; on failure the reply is written, 403 with expired.
func (s *Server) currentUser(w http.ResponseWriter, r *http.Request, expired string) (Session, string, bool) {
	ses, hash, ok := s.authorise(w, r)
	if !ok {
		return Session{}, "", false
	}
	var b authBody
	if !readBody(w, r, &b, true) {
		return Session{}, "", false
	}
	if !s.planCurrent(ses.User) {
		fail(w, http.StatusForbidden, expired)
		return Session{}, "", false
	}
	return ses, hash, true
}

func (s *Server) handleValidate(w http.ResponseWriter, r *http.Request) {
	ses, hash, ok := s.currentUser(w, r, "套餐已到期，请续费后使用")
	if !ok {
		return
	}
	// A client in use validates every minute; its token lives on.
	now := s.cfg.Now()
	if until := now.Add(s.cfg.TokenLifetime); until.Unix()-ses.Expires >= int64(renewEvery.Seconds()) {
		if err := s.store.RenewSession(r.Context(), hash, until.Unix()); err != nil {
			s.cfg.Log.Printf("session renewal: %v", err)
		}
	}
	writeJSON(w, http.StatusOK, accountOf(ses.User, "", ""))
}

// handleLogout ends the token's session and closes its websockets. A token
// that is already gone is still a success: the client is signed out either way.
func (s *Server) handleLogout(w http.ResponseWriter, r *http.Request) {
	token := bearerToken(r)
	if token == "" {
		fail(w, http.StatusUnauthorized, "请先登录")
		return
	}
	var b authBody
	if !readBody(w, r, &b, true) {
		return
	}
	hash := tokenHash(token)
	if _, err := s.store.EndSession(r.Context(), hash, s.cfg.Now().Unix()); err != nil {
		s.internal(w, "logout", err)
		return
	}
	s.hub.end([]string{hash})
	writeJSON(w, http.StatusOK, map[string]any{"success": true, "message": "已退出登录"})
}

func (s *Server) handleSubscribe(w http.ResponseWriter, r *http.Request) {
	ses, _, ok := s.currentUser(w, r, "订阅已到期或无权限")
	if !ok {
		return
	}
	u := ses.User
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
	reply := map[string]any{
		"success": true,
		"version": rel.Version,
		"notes":   rel.Notes,
		"url":     downloadPath(rel),
		"sha256":  rel.SHA256,
		"size":    rel.Size,
	}
	// The client acts only on the signed text; the plain members above are
	// for reading. Without a key the announcement goes out unsigned and
	// every client refuses it.
	text, sig, err := signRelease(s.cfg.ReleaseKey, rel, s.cfg.Now().Add(s.cfg.ReleaseValidity))
	if err == nil {
		reply["release"], reply["signature"] = text, sig
	} else if !errors.Is(err, errNoReleaseKey) {
		s.internal(w, "release signature", err)
		return
	}
	writeJSON(w, http.StatusOK, reply)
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
	w.Header().Set("Content-Disposition", "attachment; filename*=UTF-8''"+extValueEscape(rel.File))
	// The server's write timeout bounds a whole reply; an installer on a slow
	// line takes longer, so here only a stalled write is cut off.
	http.ServeContent(stallWriter{w, http.NewResponseController(w)}, r, "", fi.ModTime(), f)
}

// stallWriter moves the write deadline forward before every write.
type stallWriter struct {
	http.ResponseWriter
	rc *http.ResponseController
}

const stallTimeout = 60 * time.Second

func (s stallWriter) Write(p []byte) (int, error) {
	s.rc.SetWriteDeadline(time.Now().Add(stallTimeout))
	return s.ResponseWriter.Write(p)
}

// ---- helpers ----

// extValueEscape percent-encodes a UTF-8 value for an RFC 5987 ext-value:
// only attr-char stays as it is. Path escaping is not enough: it keeps ":",
// "=" and "@", which a header parser reads as separators.
func extValueEscape(v string) string {
	const hex = "0123456789ABCDEF"
	var b strings.Builder
	for i := 0; i < len(v); i++ {
		c := v[i]
		if isAttrChar(c) {
			b.WriteByte(c)
			continue
		}
		b.WriteByte('%')
		b.WriteByte(hex[c>>4])
		b.WriteByte(hex[c&15])
	}
	return b.String()
}

func isAttrChar(c byte) bool {
	switch {
	case 'a' <= c && c <= 'z', 'A' <= c && c <= 'Z', '0' <= c && c <= '9':
		return true
	}
	return strings.IndexByte("!#$&+-.^_`|~", c) >= 0
}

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
