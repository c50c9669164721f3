// The catalog may run its own statements.
inline quivane::Status write_rows(quivane::sqlite::Connection& db) {
    auto transaction = quivane::sqlite::Transaction::begin(db);
    return db.execute("DELETE FROM rows");
}
