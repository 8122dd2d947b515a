# gdb script of tests/system/log_probe.cpp: prints every status log message that the program
# hands to its window ("LOG " and the message), then lets it run on. The program's signals pass
# through untouched.
set pagination off
set confirm off
handle SIGTERM nostop noprint pass
handle SIGINT nostop noprint pass
handle SIGPIPE nostop noprint pass
# The window's add_log, reached through its log-sink base class (the thunk) or directly.
break larkspan::BridgeGui::add_log
break 'non-virtual thunk to larkspan::BridgeGui::add_log(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)'
commands 1 2
silent
printf "LOG %s\n", *(char**)$rsi
continue
end
echo LOG-PROBE-READY\n
continue
