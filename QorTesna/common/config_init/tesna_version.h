#pragma once

namespace qor_tesna {

// The version identity of this build: constant texts.

// The program's version text, "4.1.1".
const char* tesna_version();
// The source revision, "46552".
const char* svn_version();
// The release date, "2016-05-10".
const char* tesna_rdate();

// One row of version_info: a name and its value.
struct version_pair {
  const char* name;
  const char* value;
};

// The identity table written at the head of the log: version, release,
// revision, path, interface, buildcmd, project, agent, branch, platform,
// compiledOn, qtVersion, in that order, ended by a row with a null name.
const version_pair* version_info();

}  // namespace qor_tesna
