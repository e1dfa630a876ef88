package server

import (
	"context"
	"database/sql"
	"errors"
	"fmt"
	"os"
	"path/filepath"
	"strings"

	_ "modernc.org/sqlite"
)

// DatabaseName is the one file the service keeps in its data directory.
const DatabaseName = "lantu-service.db"

var (
	errNotFound  = errors.New("not found")
	errDuplicate = errors.New("duplicate")
)

// User is one account or guest.
type User struct {
	ID         int64
	Account    string
	Email      string
	Name       string
	Guest      bool
	PlanName   string
	PlanExpire int64 // seconds since 1970 UTC; 0 = no end
}

// Store keeps accounts and sessions in SQLite. Every statement is
// parameterised; tokens and passwords only ever arrive as hashes.
type Store struct {
	db   *sql.DB // the one writer
	read *sql.DB // readers: token checks never queue behind a write
}

const schema = `
CREATE TABLE IF NOT EXISTS users (
	id            INTEGER PRIMARY KEY,
	account       TEXT COLLATE NOCASE UNIQUE,
	email         TEXT COLLATE NOCASE UNIQUE,
	password_hash TEXT,
	guest_device  TEXT UNIQUE,
	name          TEXT NOT NULL,
	plan_name     TEXT NOT NULL,
	plan_expire   INTEGER NOT NULL,
	created       INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
	token_hash TEXT PRIMARY KEY,
	user_id    INTEGER NOT NULL REFERENCES users(id),
	device_id  TEXT NOT NULL,
	created    INTEGER NOT NULL,
	revoked    INTEGER NOT NULL DEFAULT 0,
	expires    INTEGER NOT NULL DEFAULT 0,
	ended      INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id, revoked);
`

// OpenStore creates the data directory when needed and opens (or creates)
// the database in it.
func OpenStore(dataDir string) (*Store, error) {
	if err := os.MkdirAll(dataDir, 0o700); err != nil {
		return nil, fmt.Errorf("数据目录不可用: %w", err)
	}
	path := filepath.Join(dataDir, DatabaseName)
	// Create the file owner-only before SQLite opens it with its own mode.
	f, err := os.OpenFile(path, os.O_RDWR|os.O_CREATE, 0o600)
	if err != nil {
		return nil, fmt.Errorf("数据库文件不可用: %w", err)
	}
	f.Close()
	dsn := "file:" + path + "?_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)"
	db, err := sql.Open("sqlite", dsn)
	if err != nil {
		return nil, fmt.Errorf("数据库无法打开: %w", err)
	}
	// One connection: SQLite serialises writers anyway, and this keeps
	// transactions from ever meeting "database is locked".
	db.SetMaxOpenConns(1)
	if _, err := db.Exec(schema + supportSchema); err != nil {
		db.Close()
		return nil, fmt.Errorf("数据库无法初始化: %w", err)
	}
	if err := migrate(db); err != nil {
		db.Close()
		return nil, fmt.Errorf("数据库无法升级: %w", err)
	}
	// The journal files hold the same rows; keep them owner-only too.
	for _, suffix := range []string{"-wal", "-shm"} {
		os.Chmod(path+suffix, 0o600)
	}
	// WAL lets readers run beside the writer; query_only keeps this pool
	// from ever writing by mistake.
	read, err := sql.Open("sqlite", dsn+"&_pragma=query_only(1)")
	if err != nil {
		db.Close()
		return nil, fmt.Errorf("数据库无法打开: %w", err)
	}
	read.SetMaxOpenConns(8)
	return &Store{db: db, read: read}, nil
}

// migrate adds the session columns a database made by an earlier version
// lacks. Its live tokens get the default lifetime from their start.
func migrate(db *sql.DB) error {
	rows, err := db.Query(`SELECT name FROM pragma_table_info('sessions')`)
	if err != nil {
		return err
	}
	have := map[string]bool{}
	for rows.Next() {
		var name string
		if err := rows.Scan(&name); err != nil {
			rows.Close()
			return err
		}
		have[name] = true
	}
	rows.Close()
	if !have["expires"] {
		if _, err := db.Exec(`ALTER TABLE sessions ADD COLUMN expires INTEGER NOT NULL DEFAULT 0`); err != nil {
			return err
		}
		if _, err := db.Exec(`UPDATE sessions SET expires = created + ?`, int64(DefaultTokenLifetime.Seconds())); err != nil {
			return err
		}
	}
	if !have["ended"] {
		if _, err := db.Exec(`ALTER TABLE sessions ADD COLUMN ended INTEGER NOT NULL DEFAULT 0`); err != nil {
			return err
		}
	}
	return nil
}

func (s *Store) Close() error {
	s.read.Close()
	return s.db.Close()
}

const userColumns = `id, COALESCE(account, ''), COALESCE(email, ''), name, guest_device IS NOT NULL, plan_name, plan_expire`

func scanUser(row interface{ Scan(...any) error }) (User, error) {
	var u User
	err := row.Scan(&u.ID, &u.Account, &u.Email, &u.Name, &u.Guest, &u.PlanName, &u.PlanExpire)
	if errors.Is(err, sql.ErrNoRows) {
		return u, errNotFound
	}
	return u, err
}

func isUniqueViolation(err error) bool {
	return err != nil && strings.Contains(err.Error(), "UNIQUE constraint failed")
}

// CreateAccount stores a registered account. An account name or e-mail that
// is already taken, as either, gives errDuplicate.
func (s *Store) CreateAccount(ctx context.Context, account, email, passwordHash, planName string, planExpire, now int64) (User, error) {
	tx, err := s.db.BeginTx(ctx, nil)
	if err != nil {
		return User{}, err
	}
	defer tx.Rollback()
	var taken int
	err = tx.QueryRowContext(ctx,
		`SELECT COUNT(*) FROM users WHERE account = ?1 OR email = ?1 OR (?2 <> '' AND (account = ?2 OR email = ?2))`,
		account, email).Scan(&taken)
	if err != nil {
		return User{}, err
	}
	if taken > 0 {
		return User{}, errDuplicate
	}
	var emailArg any
	if email != "" {
		emailArg = email
	}
	res, err := tx.ExecContext(ctx,
		`INSERT INTO users (account, email, password_hash, name, plan_name, plan_expire, created) VALUES (?, ?, ?, ?, ?, ?, ?)`,
		account, emailArg, passwordHash, account, planName, planExpire, now)
	if isUniqueViolation(err) {
		return User{}, errDuplicate
	}
	if err != nil {
		return User{}, err
	}
	id, err := res.LastInsertId()
	if err != nil {
		return User{}, err
	}
	if err := tx.Commit(); err != nil {
		return User{}, err
	}
	return User{ID: id, Account: account, Email: email, Name: account, PlanName: planName, PlanExpire: planExpire}, nil
}

// FindLogin looks an account up by its account name or its e-mail and
// returns it with its password hash.
func (s *Store) FindLogin(ctx context.Context, ident string) (User, string, error) {
	row := s.read.QueryRowContext(ctx,
		`SELECT `+userColumns+`, password_hash FROM users
		 WHERE guest_device IS NULL AND (account = ?1 OR email = ?1)
		 ORDER BY account = ?1 DESC LIMIT 1`, ident)
	var u User
	var hash string
	err := row.Scan(&u.ID, &u.Account, &u.Email, &u.Name, &u.Guest, &u.PlanName, &u.PlanExpire, &hash)
	if errors.Is(err, sql.ErrNoRows) {
		return u, "", errNotFound
	}
	return u, hash, err
}

// GuestOfDevice returns the device's guest account, errNotFound when it has none.
func (s *Store) GuestOfDevice(ctx context.Context, deviceID string) (User, error) {
	return scanUser(s.read.QueryRowContext(ctx, `SELECT `+userColumns+` FROM users WHERE guest_device = ?`, deviceID))
}

// GuestForDevice returns the device's guest account, creating it on the
// first visit with the given plan; created tells which.
func (s *Store) GuestForDevice(ctx context.Context, deviceID, name, planName string, planExpire, now int64) (User, bool, error) {
	res, err := s.db.ExecContext(ctx,
		`INSERT INTO users (guest_device, name, plan_name, plan_expire, created) VALUES (?, ?, ?, ?, ?)
		 ON CONFLICT(guest_device) DO NOTHING`,
		deviceID, name, planName, planExpire, now)
	if err != nil {
		return User{}, false, err
	}
	n, _ := res.RowsAffected()
	u, err := scanUser(s.db.QueryRowContext(ctx, `SELECT `+userColumns+` FROM users WHERE guest_device = ?`, deviceID))
	return u, n > 0, err
}

// StartSession records a new session. With revokeOthers the user's earlier
// live sessions are revoked in the same transaction and their hashes
// returned, so their websockets can be told.
func (s *Store) StartSession(ctx context.Context, userID int64, deviceID, hash string, now, expires int64, revokeOthers bool) ([]string, error) {
	tx, err := s.db.BeginTx(ctx, nil)
	if err != nil {
		return nil, err
	}
	defer tx.Rollback()
	var revoked []string
	if revokeOthers {
		rows, err := tx.QueryContext(ctx, `SELECT token_hash FROM sessions WHERE user_id = ? AND revoked = 0 AND ended = 0 AND expires > ?`, userID, now)
		if err != nil {
			return nil, err
		}
		for rows.Next() {
			var h string
			if err := rows.Scan(&h); err != nil {
				rows.Close()
				return nil, err
			}
			revoked = append(revoked, h)
		}
		rows.Close()
		if err := rows.Err(); err != nil {
			return nil, err
		}
		if _, err := tx.ExecContext(ctx, `UPDATE sessions SET revoked = ? WHERE user_id = ? AND revoked = 0 AND ended = 0 AND expires > ?`, max(now, 1), userID, now); err != nil {
			return nil, err
		}
	}
	if _, err := tx.ExecContext(ctx,
		`INSERT INTO sessions (token_hash, user_id, device_id, created, expires) VALUES (?, ?, ?, ?, ?)`,
		hash, userID, deviceID, now, expires); err != nil {
		return nil, err
	}
	return revoked, tx.Commit()
}

// SessionState says what became of a session.
type SessionState int

const (
	SessionLive   SessionState = iota
	SessionKicked              // ended by a later sign-in of the account
	SessionEnded               // signed out, or its lifetime ran out
)

// Session is what a token hash stands for.
type Session struct {
	User    User
	State   SessionState
	Expires int64
}

// SessionUser finds the session and user behind a token hash at time now.
func (s *Store) SessionUser(ctx context.Context, hash string, now int64) (Session, error) {
	row := s.read.QueryRowContext(ctx,
		`SELECT u.id, COALESCE(u.account, ''), COALESCE(u.email, ''), u.name, u.guest_device IS NOT NULL,
		        u.plan_name, u.plan_expire, s.revoked, s.ended, s.expires
		 FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?`, hash)
	var ses Session
	var revoked, ended int64
	u := &ses.User
	err := row.Scan(&u.ID, &u.Account, &u.Email, &u.Name, &u.Guest, &u.PlanName, &u.PlanExpire, &revoked, &ended, &ses.Expires)
	if errors.Is(err, sql.ErrNoRows) {
		return ses, errNotFound
	}
	switch {
	case ended != 0:
		ses.State = SessionEnded
	case revoked != 0:
		ses.State = SessionKicked
	case ses.Expires <= now:
		ses.State = SessionEnded
	}
	return ses, err
}

// RenewSession moves a live session's end to expires.
func (s *Store) RenewSession(ctx context.Context, hash string, expires int64) error {
	_, err := s.db.ExecContext(ctx,
		`UPDATE sessions SET expires = ? WHERE token_hash = ? AND revoked = 0 AND ended = 0`, expires, hash)
	return err
}

// EndSession signs a session out; live reports whether it was live before.
func (s *Store) EndSession(ctx context.Context, hash string, now int64) (bool, error) {
	res, err := s.db.ExecContext(ctx,
		`UPDATE sessions SET revoked = ?, ended = 1 WHERE token_hash = ? AND revoked = 0 AND ended = 0 AND expires > ?`,
		max(now, 1), hash, now)
	if err != nil {
		return false, err
	}
	n, _ := res.RowsAffected()
	return n > 0, nil
}

// SetPlan changes a user's plan.
func (s *Store) SetPlan(ctx context.Context, userID int64, name string, expire int64) error {
	res, err := s.db.ExecContext(ctx, `UPDATE users SET plan_name = ?, plan_expire = ? WHERE id = ?`, name, expire, userID)
	if err != nil {
		return err
	}
	if n, _ := res.RowsAffected(); n == 0 {
		return errNotFound
	}
	return nil
}
