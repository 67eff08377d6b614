// Importing stray echomail from the netmail folder.
//
// Echomail of an area the point did not carry when its packet was tossed is
// kept as a stored message with its AREA line.  Once the area is in the areas
// file, the next toss moves such messages into the base: each stored message
// whose text has an AREA line within its first 81 bytes, with a tag now in the
// area table (board 1..200), is added to the base and its file deleted.
// Everything else in the folder is left as it is.
#pragma once

struct MessageBase;
struct NetmailFolder;
struct RunState;
class TossJournal;

// Imports the stray echomail of the netmail folder into `base`, as one batch
// of `journal`: the messages are stored all or none, and their files go only
// once they are.  The import stops before a message the base has no room
// for, which stays in the folder as it is; false then.  A stored message
// that cannot be opened is fatal error 2, a read error fatal error 3.
bool collect_stray_echomail(RunState& run, MessageBase& base, NetmailFolder& folder, TossJournal& journal);
