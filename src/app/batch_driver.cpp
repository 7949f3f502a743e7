int quillow_placeholder() { return 0; }
