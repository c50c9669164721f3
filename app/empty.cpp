// Keeps an application library non-empty while its folders fill up.
