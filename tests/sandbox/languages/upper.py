# A plain Python program for the sandbox tests: standard input in capitals,
# read by a thread of its own.
import sys
import threading

text = []
reader = threading.Thread(target=lambda: text.append(sys.stdin.read()))
reader.start()
reader.join()
sys.stdout.write(text[0].upper())
