# Board 14, the shipped driver (build/Quorvalin.efi): every setting keeps
# its default (docs/configuration.md). A board of your own starts from a
# copy of a board folder; set(<Setting> <value>) here changes one setting.
