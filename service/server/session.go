package server

import (
	"bufio"
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"

	"github.com/coder/websocket"
)

// hub knows the open session websockets by token hash, so a sign-in
// elsewhere can reach the older session's socket. It also holds the caps:
// a few sockets per token and a total, so one token cannot use up the
// process's descriptors.
type hub struct {
	perToken int
	total    int

	mu     sync.Mutex
	conns  map[string]map[*wsSession]struct{}
	count  int
	closed bool
}

type wsSession struct {
	once   sync.Once
	reason chan string // receives the kick reason, "" for a sign-out; closed on shutdown
}

var (
	errHubClosed   = errors.New("hub closed")
	errTokenFull   = errors.New("too many sockets for this token")
	errServiceFull = errors.New("too many sockets")
)

func newHub(perToken, total int) *hub {
	return &hub{perToken: perToken, total: total, conns: map[string]map[*wsSession]struct{}{}}
}

func (h *hub) add(hash string) (*wsSession, error) {
	h.mu.Lock()
	defer h.mu.Unlock()
	switch {
	case h.closed:
		return nil, errHubClosed
	case len(h.conns[hash]) >= h.perToken:
		return nil, errTokenFull
	case h.count >= h.total:
		return nil, errServiceFull
	}
	ws := &wsSession{reason: make(chan string, 1)}
	if h.conns[hash] == nil {
		h.conns[hash] = map[*wsSession]struct{}{}
	}
	h.conns[hash][ws] = struct{}{}
	h.count++
	return ws, nil
}

func (h *hub) remove(hash string, ws *wsSession) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if _, ok := h.conns[hash][ws]; !ok {
		return
	}
	delete(h.conns[hash], ws)
	h.count--
	if len(h.conns[hash]) == 0 {
		delete(h.conns, hash)
	}
}

func (h *hub) kick(hashes []string, reason string) {
	h.mu.Lock()
	defer h.mu.Unlock()
	for _, hash := range hashes {
		for ws := range h.conns[hash] {
			ws.once.Do(func() { ws.reason <- reason })
		}
	}
}

// end closes the sockets of signed-out tokens without a kick message.
func (h *hub) end(hashes []string) { h.kick(hashes, "") }

func (h *hub) closeAll() {
	h.mu.Lock()
	defer h.mu.Unlock()
	h.closed = true
	for _, set := range h.conns {
		for ws := range set {
			ws.once.Do(func() { close(ws.reason) })
		}
	}
}

// kickedMessage is the one frame the service ever sends.
type kickedMessage struct {
	Type   string `json:"type"`
	Reason string `json:"reason"`
}

func (s *Server) handleSession(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodGet {
		w.Header().Set("Allow", http.MethodGet)
		fail(w, http.StatusMethodNotAllowed, "不支持的请求方法")
		return
	}
	token := r.URL.Query().Get("token")
	if token == "" {
		fail(w, http.StatusUnauthorized, "请先登录")
		return
	}
	hash := tokenHash(token)
	ses, err := s.store.SessionUser(r.Context(), hash, s.cfg.Now().Unix())
	if errors.Is(err, errNotFound) || (err == nil && ses.State == SessionEnded) {
		fail(w, http.StatusUnauthorized, "登录已失效，请重新登录")
		return
	}
	if err != nil {
		s.internal(w, "websocket session lookup", err)
		return
	}
	// Refuse a plain request here, in JSON, rather than in the library's text.
	if !headerHasToken(r.Header, "Connection", "upgrade") || !headerHasToken(r.Header, "Upgrade", "websocket") {
		fail(w, http.StatusBadRequest, "需要 WebSocket 连接")
		return
	}
	ws, err := s.hub.add(hash)
	switch {
	case errors.Is(err, errHubClosed):
		fail(w, http.StatusServiceUnavailable, "服务正在关闭")
		return
	case errors.Is(err, errTokenFull):
		w.Header().Set("Retry-After", "30")
		fail(w, http.StatusTooManyRequests, "同一登录的会话连接过多")
		return
	case err != nil:
		w.Header().Set("Retry-After", "30")
		fail(w, http.StatusServiceUnavailable, "服务器繁忙，请稍后再试")
		return
	}
	defer s.hub.remove(hash, ws)
	conn, err := websocket.Accept(w, r, nil)
	if err != nil {
		return // Accept has answered the client
	}
	defer conn.CloseNow()
	revoked := ses.State == SessionKicked
	if !revoked {
		// A kick that landed between the lookup and add() would be lost; look again.
		if ses, err = s.store.SessionUser(r.Context(), hash, s.cfg.Now().Unix()); err != nil {
			conn.Close(websocket.StatusInternalError, "")
			return
		}
		revoked = ses.State == SessionKicked
	}
	if revoked {
		// The watcher reconnected after its session was ended: tell it now.
		ws.once.Do(func() { ws.reason <- kickReason })
	}
	// The client never sends; CloseRead answers pings and notices a close.
	ctx := conn.CloseRead(context.Background())
	ping := time.NewTicker(s.cfg.PingInterval)
	defer ping.Stop()
	for {
		select {
		case <-ctx.Done():
			return
		case <-ping.C:
			// A peer that is gone without a close (or never reads) is let go.
			pctx, cancel := context.WithTimeout(ctx, s.cfg.PingTimeout)
			err := conn.Ping(pctx)
			cancel()
			if err != nil {
				conn.CloseNow()
				return
			}
		case reason, ok := <-ws.reason:
			if !ok {
				conn.Close(websocket.StatusGoingAway, "")
				return
			}
			if reason == "" {
				conn.Close(websocket.StatusNormalClosure, "")
				return
			}
			msg, _ := json.Marshal(kickedMessage{Type: "kicked", Reason: reason})
			wctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
			err := conn.Write(wctx, websocket.MessageText, msg)
			cancel()
			if err == nil {
				conn.Close(websocket.StatusNormalClosure, "")
			}
			return
		}
	}
}

// statusRecorder notes the status for the request log and passes the
// websocket's hijack through.
type statusRecorder struct {
	http.ResponseWriter
	status int
	wrote  bool
}

func (r *statusRecorder) WriteHeader(code int) {
	if !r.wrote {
		r.status, r.wrote = code, true
	}
	r.ResponseWriter.WriteHeader(code)
}

func (r *statusRecorder) Write(p []byte) (int, error) {
	r.wrote = true
	return r.ResponseWriter.Write(p)
}

func (r *statusRecorder) Flush() {
	if f, ok := r.ResponseWriter.(http.Flusher); ok {
		f.Flush()
	}
}

func (r *statusRecorder) Hijack() (net.Conn, *bufio.ReadWriter, error) {
	hj, ok := r.ResponseWriter.(http.Hijacker)
	if !ok {
		return nil, nil, fmt.Errorf("hijack not supported")
	}
	r.status, r.wrote = http.StatusSwitchingProtocols, true
	return hj.Hijack()
}

func (r *statusRecorder) Unwrap() http.ResponseWriter { return r.ResponseWriter }

// openRegular opens a file only if it is a regular file.
func openRegular(path string) (*os.File, error) {
	f, err := os.Open(path)
	if err != nil {
		return nil, err
	}
	fi, err := f.Stat()
	if err != nil || !fi.Mode().IsRegular() {
		f.Close()
		return nil, fmt.Errorf("not a regular file: %s", path)
	}
	return f, nil
}

// headerHasToken reports whether a comma-separated header holds the token.
func headerHasToken(h http.Header, name, token string) bool {
	for _, v := range h.Values(name) {
		for _, part := range strings.Split(v, ",") {
			if strings.EqualFold(strings.TrimSpace(part), token) {
				return true
			}
		}
	}
	return false
}
