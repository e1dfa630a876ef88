package server

import (
	"context"
	"database/sql"
	"encoding/json"
	"errors"
	"fmt"
	"io/fs"
	"net/http"
	"os"
	"strconv"
	"strings"
	"time"
	"unicode/utf8"
)

// The support inbox: a user's messages and the operator's replies.
const (
	// MaxMessageRunes bounds one message and one reply.
	MaxMessageRunes = 500
	// messagesShown is how many of a user's latest messages the client gets.
	messagesShown = 50
	// One user may leave this many messages per hour.
	messagesPerHour = 5
)

const supportSchema = `
CREATE TABLE IF NOT EXISTS messages (
	id      INTEGER PRIMARY KEY,
	user_id INTEGER NOT NULL REFERENCES users(id),
	content TEXT NOT NULL,
	reply   TEXT NOT NULL DEFAULT '',
	created INTEGER NOT NULL,
	replied INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS messages_user ON messages(user_id, id);
`

// Message is one entry of the inbox.
type Message struct {
	ID      int64  `json:"id"`
	UserID  int64  `json:"-"`
	Account string `json:"-"` // account name, or the guest's name, for the operator
	Content string `json:"content"`
	Reply   string `json:"reply"`
	Created int64  `json:"created"`
	Replied int64  `json:"replied"`
}

// AddMessage stores a user's message.
func (s *Store) AddMessage(ctx context.Context, userID int64, content string, now int64) (Message, error) {
	res, err := s.db.ExecContext(ctx,
		`INSERT INTO messages (user_id, content, created) VALUES (?, ?, ?)`, userID, content, now)
	if err != nil {
		return Message{}, err
	}
	id, err := res.LastInsertId()
	return Message{ID: id, UserID: userID, Content: content, Created: now}, err
}

// UserMessages gives a user's latest messages, oldest first.
func (s *Store) UserMessages(ctx context.Context, userID int64, limit int) ([]Message, error) {
	rows, err := s.read.QueryContext(ctx, `SELECT id, user_id, '', content, reply, created, replied FROM
		(SELECT * FROM messages WHERE user_id = ? ORDER BY id DESC LIMIT ?) ORDER BY id`, userID, limit)
	if err != nil {
		return nil, err
	}
	return scanMessages(rows)
}

// Inbox lists messages for the operator, oldest first: only the unanswered
// ones unless all is set.
func (s *Store) Inbox(ctx context.Context, all bool) ([]Message, error) {
	q := `SELECT m.id, m.user_id, COALESCE(u.account, u.name), m.content, m.reply, m.created, m.replied
		FROM messages m JOIN users u ON u.id = m.user_id`
	if !all {
		q += ` WHERE m.replied = 0`
	}
	rows, err := s.read.QueryContext(ctx, q+` ORDER BY m.id`)
	if err != nil {
		return nil, err
	}
	return scanMessages(rows)
}

// ReplyMessage sets (or replaces) the operator's reply; errNotFound for an
// unknown id.
func (s *Store) ReplyMessage(ctx context.Context, id int64, reply string, now int64) error {
	res, err := s.db.ExecContext(ctx, `UPDATE messages SET reply = ?, replied = ? WHERE id = ?`, reply, now, id)
	if err != nil {
		return err
	}
	if n, err := res.RowsAffected(); err != nil {
		return err
	} else if n == 0 {
		return errNotFound
	}
	return nil
}

func scanMessages(rows *sql.Rows) ([]Message, error) {
	defer rows.Close()
	list := []Message{}
	for rows.Next() {
		var m Message
		if err := rows.Scan(&m.ID, &m.UserID, &m.Account, &m.Content, &m.Reply, &m.Created, &m.Replied); err != nil {
			return nil, err
		}
		list = append(list, m)
	}
	return list, rows.Err()
}

// CleanMessage trims a message or reply and checks it is neither empty nor
// longer than MaxMessageRunes; the error text is for the user.
func CleanMessage(text string) (string, error) {
	text = strings.TrimSpace(text)
	switch {
	case text == "":
		return "", errors.New("留言内容不能为空")
	case !utf8.ValidString(text):
		return "", errors.New("留言内容无效")
	case utf8.RuneCountInString(text) > MaxMessageRunes:
		return "", fmt.Errorf("留言最多 %d 字", MaxMessageRunes)
	}
	return text, nil
}

// IsNotFound tells whether err is the store's "no such row".
func IsNotFound(err error) bool { return errors.Is(err, errNotFound) }

// handleMessages lists (GET) or adds (POST) the signed-in user's messages.
// Any signed-in user may write, whatever the state of the plan: an expired
// plan is one of the things people write about.
func (s *Server) handleMessages(w http.ResponseWriter, r *http.Request) {
	switch r.Method {
	case http.MethodGet, http.MethodHead:
		ses, _, ok := s.authorise(w, r)
		if !ok {
			return
		}
		s.writeMessages(w, r, ses.User.ID, "")
	case http.MethodPost:
		ses, _, ok := s.authorise(w, r)
		if !ok {
			return
		}
		var b struct {
			Content string `json:"content"`
		}
		if !readBody(w, r, &b, false) {
			return
		}
		content, err := CleanMessage(b.Content)
		if err != nil {
			fail(w, http.StatusBadRequest, err.Error())
			return
		}
		now := s.cfg.Now()
		if ok, _ := s.messages.add(strconv.FormatInt(ses.User.ID, 10), now); !ok {
			fail(w, http.StatusTooManyRequests, "留言过于频繁，请稍后再试")
			return
		}
		if _, err := s.store.AddMessage(r.Context(), ses.User.ID, content, now.Unix()); err != nil {
			s.internal(w, "message", err)
			return
		}
		s.writeMessages(w, r, ses.User.ID, "留言已提交，客服会尽快回复")
	default:
		w.Header().Set("Allow", "GET, HEAD, POST")
		fail(w, http.StatusMethodNotAllowed, "不支持的请求方法")
	}
}

func (s *Server) writeMessages(w http.ResponseWriter, r *http.Request, userID int64, message string) {
	list, err := s.store.UserMessages(r.Context(), userID, messagesShown)
	if err != nil {
		s.internal(w, "messages", err)
		return
	}
	writeJSON(w, http.StatusOK, map[string]any{"success": true, "message": message, "messages": list})
}

// Plan is one entry of the operator's plan list. Payment happens outside
// the service: the price is a text to show, not an amount to charge.
type Plan struct {
	Name  string `json:"name"`
	Days  int    `json:"days"`
	Price string `json:"price"`
}

// maxPlansFileBytes keeps an operator's mistake from being served whole.
const maxPlansFileBytes = 64 << 10

// LoadPlansFile reads the operator's plan file: a JSON array of {"name",
// "days", "price"}. An absent file means no plans.
func LoadPlansFile(path string) ([]Plan, error) {
	info, err := os.Stat(path)
	if errors.Is(err, fs.ErrNotExist) {
		return []Plan{}, nil
	}
	if err != nil {
		return nil, fmt.Errorf("套餐文件无法读取: %w", err)
	}
	if info.Size() > maxPlansFileBytes {
		return nil, fmt.Errorf("套餐文件过大（上限 %d 字节）", maxPlansFileBytes)
	}
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, fmt.Errorf("套餐文件无法读取: %w", err)
	}
	var plans []Plan
	if err := json.Unmarshal(data, &plans); err != nil || plans == nil {
		return nil, errors.New("套餐文件格式错误（需要 JSON 数组）")
	}
	for i, p := range plans {
		if strings.TrimSpace(p.Name) == "" || p.Days < 0 {
			return nil, fmt.Errorf("套餐文件格式错误：第 %d 项缺少名称或天数为负", i+1)
		}
	}
	return plans, nil
}

// handlePlans lists the operator's plans; the file is read on each request,
// so edits show at once, and a broken file lists nothing (and is logged).
func (s *Server) handlePlans(w http.ResponseWriter, r *http.Request) {
	plans := []Plan{}
	if s.cfg.PlansFile != "" {
		list, err := LoadPlansFile(s.cfg.PlansFile)
		if err != nil {
			s.cfg.Log.Printf("plans: %v", err)
		} else {
			plans = list
		}
	}
	writeJSON(w, http.StatusOK, map[string]any{"success": true, "plans": plans})
}

// messageWindow is the period of the per-user message limit.
const messageWindow = time.Hour
