// The bridge asks the engine; it holds no catalog connection.

// clang-format off
inline void run(quivane::sqlite::
                    Connection* db) { (void)db; }
// clang-format on
