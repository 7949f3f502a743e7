# Writes OUTPUT from the files in INPUTS (a ;-list), one after the other, as
# Notepad reads text best: UTF-8 behind a byte-order mark, CR LF line ends.
# Run with cmake -P; the sources stay plain UTF-8 with LF, as git keeps them.
set(text "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" part)
  string(APPEND text "${part}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${OUTPUT}.new" "${byte_order_mark}${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
