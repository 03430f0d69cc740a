// Keeping the account passwords out of core dumps: the program holds them in memory while
// it checks and sends mail, and a core file would write them to disk for anyone who can
// read it (crash reporters keep such files around).
#pragma once

// Makes the process non-dumpable (no core file, no ptrace attach by other processes of
// the user) and sets its core file size limit, soft and hard, to 0. Raises EMxException
// when either cannot be done.
void KeepSecretsOutOfCoreDumps();
