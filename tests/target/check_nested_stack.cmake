# The size report's nested interrupt chain: the start-up's priority groups let
# exactly two handlers nest above the main loop (the serial receiver over one
# of the others), and the whole chain fits the stack.
# cmake -DREPORT=Zelvik3.size.txt -P check_nested_stack.cmake
file(READ "${REPORT}" text)
if(NOT text MATCHES "worst nested chain[^\n]*= ([0-9]+) of ([0-9]+)\n    handlers, each with its exception frame: ([^\n]*)")
  message(FATAL_ERROR "no nested stack chain in ${REPORT}:\n${text}")
endif()
set(total ${CMAKE_MATCH_1})
set(limit ${CMAKE_MATCH_2})
set(chain "${CMAKE_MATCH_3}")
string(REGEX MATCHALL " > " levels "${chain}")
list(LENGTH levels arrows)
if(NOT chain MATCHES "^USART1_IRQHandler " OR NOT arrows EQUAL 1)
  message(FATAL_ERROR "expected the serial receiver over one other handler, got: ${chain}")
endif()
if(total GREATER limit)
  message(FATAL_ERROR "nested chain ${total} exceeds the stack of ${limit}")
endif()
message(STATUS "nested chain ${total} of ${limit}: ${chain}")
