// The extended attributes a new version of a file takes over from the file
// it replaces: every `user.` attribute and the access ACL (and the default
// ACL, which only a folder has). File capabilities (`security.capability`)
// and the rest of `security.` and `trusted.` are left behind: new contents
// must not inherit a privilege granted to the old ones, and the system sets
// its own labels on a new file.
#pragma once

// Gives the open file `to` the carried attributes of the open file `from`,
// and drops an ACL that `to` inherited from its folder where `from` has
// none. A file system without extended attributes has nothing to carry:
// that is no failure. Called before the new file's permission bits are set,
// which may deny the writing of `user.` attributes. 0, or the errno of the
// attribute that could not be carried.
int carry_extended_attributes(int from, int to);
