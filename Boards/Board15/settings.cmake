# Board 15 (build/Quorvalin-Board15.efi): the shipped driver for the board
# whose table file holds the front USB ports' SSDT. Every other setting
# keeps its default (docs/configuration.md).
set(PcdDefaultBoardId 15)
