#pragma once

namespace velmora::logwrites {

// SQLite writes each frame of its write-ahead log with two system calls (the frame's header, then its page), so a
// block commit of a few hundred pages costs a thousand writes. `install` registers, once per process, a VFS that
// wraps SQLite's default one and becomes the default: in a write-ahead log it gathers the frames SQLite appends and
// writes them in one call when the commit's last frame is in, before SQLite publishes the commit to other
// connections; anything else on the log (a read, a sync, a write elsewhere, the size) first writes out what waits.
// Durability is unchanged: a commit is in the file when SQLite reports it, as before. Other files pass through.
void install();

// Whether logs opened from now on gather their frames (on once installed). Off only for a reference measurement
// of stock SQLite.
void setGathering(bool on);

}  // namespace velmora::logwrites
