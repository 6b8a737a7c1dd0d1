echo this script has no first line naming its interpreter
