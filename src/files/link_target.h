// Where a name leads through symbolic links: the file that a rebuilt file
// replaces, so that a link given as the new file stays a link and its
// target gets the new content. A name that is no link is its own target; a
// link to nothing leads to the name it points at, which is then created.
#pragma once
#include <string>

// False with errno (ELOOP after 40 links, or the error of readlink).
bool link_target(const std::string& name, std::string& target);
